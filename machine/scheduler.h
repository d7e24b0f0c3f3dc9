// The machine's clock and its queue of device events.
//
// An Event belongs to its owner and is registered with the scheduler for exactly its own
// lifetime; it is armed for one time at most. Time moves only through fire_next() and
// advance_to(), which fire every due event in time order first.
#pragma once
#include <functional>
#include <vector>

#include "machine/time.h"

namespace machine {

class Scheduler;

class Event {
  public:
    Event(Scheduler& scheduler, std::function<void()> fire);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Arms the event for `time_ps` (not earlier than now), replacing any earlier arming.
    void schedule(TimePs time_ps);
    void cancel();
    TimePs when() const { return when_ps_; }
    bool armed() const { return when_ps_ != kNever; }

  private:
    friend class Scheduler;
    Scheduler& scheduler_;
    std::function<void()> fire_;
    TimePs when_ps_ = kNever;
};

class Scheduler {
  public:
    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    TimePs now() const { return now_ps_; }
    TimePs next_due() const { return next_due_ps_; }

    // Fires the earliest event due at or before `limit_ps`, with the clock at its time. False
    // when none is due.
    bool fire_next(TimePs limit_ps);
    // Fires the due events in time order, then sets the clock to `time_ps` (never backwards).
    void advance_to(TimePs time_ps) {
        while (fire_next(time_ps)) {
        }
        if (time_ps > now_ps_) now_ps_ = time_ps;
    }

  private:
    friend class Event;
    void add(Event& event);
    void remove(Event& event);
    void recompute_next();

    std::vector<Event*> events_;
    TimePs now_ps_ = 0;
    TimePs next_due_ps_ = kNever;
};

}  // namespace machine

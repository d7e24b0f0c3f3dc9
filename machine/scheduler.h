// The machine's clock and its queue of device events.
//
// Devices own their Event objects and register them once; an event is armed for one time at most.
// Time moves only through advance_to(), which fires every due event in time order first.
#pragma once
#include <functional>
#include <vector>

#include "machine/time.h"

namespace machine {

class Scheduler;

class Event {
  public:
    explicit Event(std::function<void()> fire) : fire_(std::move(fire)) {}
    TimePs when() const { return when_ps_; }
    bool armed() const { return when_ps_ != kNever; }

  private:
    friend class Scheduler;
    std::function<void()> fire_;
    TimePs when_ps_ = kNever;
};

class Scheduler {
  public:
    TimePs now() const { return now_ps_; }
    TimePs next_due() const { return next_due_ps_; }

    void add(Event& event);
    void remove(Event& event);
    // Arms the event for `time_ps` (not earlier than now), replacing any earlier arming.
    void schedule(Event& event, TimePs time_ps);
    void cancel(Event& event);

    // Fires due events in time order, then sets the clock to `time_ps`.
    void advance_to(TimePs time_ps) {
        if (time_ps >= next_due_ps_) run_due(time_ps);
        now_ps_ = time_ps;
    }

  private:
    void run_due(TimePs limit_ps);
    void recompute_next();

    std::vector<Event*> events_;
    TimePs now_ps_ = 0;
    TimePs next_due_ps_ = kNever;
};

}  // namespace machine

// The machine's clock and its queue of device events.
//
// An Event belongs to its owner and is registered with the scheduler for exactly its own
// lifetime; it is armed for one time at most. Time moves only through fire_next() and
// advance_to(), which fire every due event in time order first. Events due at the same instant
// fire in the order they were made (registered), whenever each was armed; one that a handler arms
// again for the same instant fires again before those made after it.
//
// A Deferred is work a device does between its events, lazily: what lands at its own times (the
// card's samples) is done in runs, whenever it could be seen. The scheduler settles it before an
// event fires, the processor before the program or an interrupt handler gets control, the device
// itself before its ports answer.
#pragma once
#include <functional>
#include <vector>

#include "machine/time.h"

namespace machine {

class Scheduler;

class Event {
  public:
    // An event that wakes the processor ends its halt when it fires, and a pending interrupt
    // arrives right after it; one that does not (a device's own bookkeeping, which no program
    // sees: the FM chip rendering ahead) runs at its time as if it were not there.
    enum class Wakes : bool { processor = true, nobody = false };

    Event(Scheduler& scheduler, std::function<void()> fire, Wakes wakes = Wakes::processor);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Arms the event for `time_ps` (not earlier than now), replacing any earlier arming.
    void schedule(TimePs time_ps);
    void cancel();
    TimePs when() const;
    bool armed() const { return when() != kNever; }

  private:
    friend class Scheduler;
    Scheduler& scheduler_;
    std::function<void()> fire_;
    std::size_t slot_;  // its place in the scheduler's lists
};

class Deferred {
  public:
    // `catch_up` does the work due by now; at the current instant, what would have been done
    // by an event of the device's (see Scheduler::past).
    Deferred(Scheduler& scheduler, std::function<void()> catch_up);
    ~Deferred();
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;

    // When the first piece of work not done is due; kNever when there is none.
    void set_due(TimePs time_ps);

  private:
    friend class Scheduler;
    Scheduler& scheduler_;
    std::function<void()> catch_up_;
    TimePs due_ps_ = kNever;
};

class Scheduler {
  public:
    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    TimePs now() const { return now_ps_; }
    TimePs next_due() const { return next_due_ps_; }
    // The earliest armed event that wakes the processor.
    TimePs next_wake() const;

    // Fires the earliest event due at or before `limit_ps`, with the clock at its time, and
    // before it those due that wake nobody, which the caller does not see: the processor takes
    // no interrupt after them. False when no event that wakes the processor is due.
    bool fire_next(TimePs limit_ps);
    // Fires the due events in time order, then sets the clock to `time_ps` (never backwards).
    void advance_to(TimePs time_ps) {
        while (fire_next(time_ps)) {
        }
        if (time_ps < now_ps_) return;
        now_ps_ = time_ps;
        served_ = kWholeInstant;
    }

    // Whether an event armed for now would have fired by now: it or one made after it fired at
    // this instant, or the instant is over (the clock moved to now past all its events).
    bool past(const Event& event) const { return event.slot_ < served_; }

    // Runs the deferred work due by now.
    void settle() {
        if (deferred_due_ps_ <= now_ps_) settle_due();
    }

  private:
    friend class Event;
    friend class Deferred;
    static constexpr std::size_t kWholeInstant = ~std::size_t{0};

    std::size_t add(Event& event, Event::Wakes wakes);
    void remove(const Event& event);
    void arm(const Event& event, TimePs time_ps);
    void recompute_next();
    void settle_due();
    void recompute_deferred_due();

    // In the order the events were made; the times side by side, kNever for an event not armed,
    // so that finding the next is one pass over a few words.
    std::vector<Event*> events_;
    std::vector<TimePs> when_ps_;
    std::vector<Event::Wakes> wakes_;
    TimePs now_ps_ = 0;
    TimePs next_due_ps_ = kNever;
    // The events made before this slot are past at the current instant.
    std::size_t served_ = kWholeInstant;
    std::vector<Deferred*> deferred_;
    TimePs deferred_due_ps_ = kNever;  // the earliest of theirs
};

}  // namespace machine

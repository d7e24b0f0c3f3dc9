#include "machine/scheduler.h"

#include <algorithm>
#include <cassert>

namespace machine {

void Scheduler::add(Event& event) {
    events_.push_back(&event);
}

void Scheduler::remove(Event& event) {
    std::erase(events_, &event);
    recompute_next();
}

void Scheduler::schedule(Event& event, TimePs time_ps) {
    assert(std::find(events_.begin(), events_.end(), &event) != events_.end());
    event.when_ps_ = std::max(time_ps, now_ps_);
    recompute_next();
}

void Scheduler::cancel(Event& event) {
    event.when_ps_ = kNever;
    recompute_next();
}

void Scheduler::run_due(TimePs limit_ps) {
    while (next_due_ps_ <= limit_ps) {
        Event* due = *std::min_element(events_.begin(), events_.end(), [](Event* a, Event* b) {
            return a->when_ps_ < b->when_ps_;
        });
        now_ps_ = due->when_ps_;
        due->when_ps_ = kNever;  // disarmed before firing: the handler may re-arm it, or throw
        recompute_next();
        due->fire_();
    }
}

void Scheduler::recompute_next() {
    next_due_ps_ = kNever;
    for (Event* e : events_) next_due_ps_ = std::min(next_due_ps_, e->when_ps_);
}

}  // namespace machine

#include "machine/scheduler.h"

#include <algorithm>

namespace machine {

Event::Event(Scheduler& scheduler, std::function<void()> fire)
    : scheduler_(scheduler), fire_(std::move(fire)) {
    scheduler_.add(*this);
}

Event::~Event() {
    scheduler_.remove(*this);
}

void Event::schedule(TimePs time_ps) {
    when_ps_ = std::max(time_ps, scheduler_.now());
    scheduler_.recompute_next();
}

void Event::cancel() {
    when_ps_ = kNever;
    scheduler_.recompute_next();
}

void Scheduler::add(Event& event) {
    events_.push_back(&event);
}

void Scheduler::remove(Event& event) {
    std::erase(events_, &event);
    recompute_next();
}

bool Scheduler::fire_next(TimePs limit_ps) {
    if (next_due_ps_ > limit_ps) return false;
    Event* due = *std::min_element(events_.begin(), events_.end(),
                                   [](Event* a, Event* b) { return a->when_ps_ < b->when_ps_; });
    now_ps_ = std::max(now_ps_, due->when_ps_);
    due->when_ps_ = kNever;  // disarmed before firing: the handler may re-arm it, or throw
    recompute_next();
    due->fire_();
    return true;
}

void Scheduler::recompute_next() {
    next_due_ps_ = kNever;
    for (Event* e : events_) next_due_ps_ = std::min(next_due_ps_, e->when_ps_);
}

}  // namespace machine

#include "machine/scheduler.h"

#include <algorithm>
#include <utility>

namespace machine {

Event::Event(Scheduler& scheduler, std::function<void()> fire, Wakes wakes)
    : scheduler_(scheduler), fire_(std::move(fire)), slot_(scheduler.add(*this, wakes)) {}

Event::~Event() {
    scheduler_.remove(*this);
}

void Event::schedule(TimePs time_ps) {
    scheduler_.arm(*this, std::max(time_ps, scheduler_.now()));
}

void Event::cancel() {
    scheduler_.arm(*this, kNever);
}

TimePs Event::when() const {
    return scheduler_.when_ps_[slot_];
}

Deferred::Deferred(Scheduler& scheduler, std::function<void()> catch_up)
    : scheduler_(scheduler), catch_up_(std::move(catch_up)) {
    scheduler_.deferred_.push_back(this);
}

Deferred::~Deferred() {
    std::erase(scheduler_.deferred_, this);
    scheduler_.recompute_deferred_due();
}

void Deferred::set_due(TimePs time_ps) {
    due_ps_ = time_ps;
    scheduler_.recompute_deferred_due();
}

std::size_t Scheduler::add(Event& event, Event::Wakes wakes) {
    events_.push_back(&event);
    when_ps_.push_back(kNever);
    wakes_.push_back(wakes);
    return events_.size() - 1;
}

TimePs Scheduler::next_wake() const {
    TimePs next_ps = kNever;
    for (std::size_t i = 0; i < when_ps_.size(); ++i)
        if (wakes_[i] == Event::Wakes::processor) next_ps = std::min(next_ps, when_ps_[i]);
    return next_ps;
}

void Scheduler::remove(const Event& event) {
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(event.slot_));
    when_ps_.erase(when_ps_.begin() + static_cast<std::ptrdiff_t>(event.slot_));
    wakes_.erase(wakes_.begin() + static_cast<std::ptrdiff_t>(event.slot_));
    for (std::size_t i = event.slot_; i < events_.size(); ++i) events_[i]->slot_ = i;
    if (served_ != kWholeInstant && served_ > event.slot_) --served_;
    recompute_next();
}

void Scheduler::arm(const Event& event, TimePs time_ps) {
    const TimePs before = std::exchange(when_ps_[event.slot_], time_ps);
    if (time_ps <= next_due_ps_) {
        next_due_ps_ = time_ps;
    } else if (before == next_due_ps_) {
        recompute_next();  // it was one of the earliest
    }
}

bool Scheduler::fire_next(TimePs limit_ps) {
    while (next_due_ps_ <= limit_ps) {
        // The first made of the earliest.
        const auto due = static_cast<std::size_t>(
            std::find(when_ps_.begin(), when_ps_.end(), next_due_ps_) - when_ps_.begin());
        served_ = next_due_ps_ > now_ps_ ? due + 1 : std::max(served_, due + 1);
        now_ps_ = std::max(now_ps_, next_due_ps_);
        when_ps_[due] = kNever;  // disarmed before firing: the handler may re-arm it, or throw
        recompute_next();
        const bool wakes = wakes_[due] == Event::Wakes::processor;
        settle();  // what the event's handler may look at
        events_[due]->fire_();
        if (wakes) return true;
    }
    return false;
}

void Scheduler::recompute_next() {
    next_due_ps_ = kNever;
    for (const TimePs when_ps : when_ps_) next_due_ps_ = std::min(next_due_ps_, when_ps);
}

void Scheduler::settle_due() {
    for (Deferred* deferred : deferred_)
        if (deferred->due_ps_ <= now_ps_) deferred->catch_up_();
}

void Scheduler::recompute_deferred_due() {
    deferred_due_ps_ = kNever;
    for (const Deferred* deferred : deferred_)
        deferred_due_ps_ = std::min(deferred_due_ps_, deferred->due_ps_);
}

}  // namespace machine

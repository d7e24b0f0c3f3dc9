#include "host/scripted_run.h"

#include <utility>

namespace host {

KeyScript::KeyScript(machine::Machine& m, std::vector<ScriptedKey> keys)
    : machine_(m), keys_(std::move(keys)), event_(m.scheduler, [this] { press_due(); }) {
    arm();
}

void KeyScript::arm() {
    if (!exhausted()) event_.schedule(keys_[next_].time_ps);
}

void KeyScript::press_due() {
    while (!exhausted() && keys_[next_].time_ps <= machine_.scheduler.now())
        machine_.keyboard.press(keys_[next_++].key);
    arm();
}

TimeLimit::TimeLimit(machine::Machine& m, machine::TimePs at_ps)
    : event_(m.scheduler, [] { throw machine::PowerOff{}; }) {
    event_.schedule(at_ps);
}

}  // namespace host

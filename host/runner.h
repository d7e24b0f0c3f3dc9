// The shared main of every program: options, one machine, a window or a headless run, and what
// the run leaves behind (a screenshot, the text screen on standard output).
#pragma once
#include <functional>
#include <string>

namespace machine {
class Machine;
}

namespace host {

struct ProgramInfo {
    std::string name;
    std::string description;
    std::function<void(machine::Machine&)> entry;
};

int run_main(int argc, char** argv, const ProgramInfo& program);

}  // namespace host

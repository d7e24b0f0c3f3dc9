// The shared main of every program: options, one machine, a window or a headless run, and what
// the run leaves behind (a screenshot, the text screen on standard output).
#pragma once
#include <functional>
#include <string>

#include "host/options.h"

namespace machine {
class Machine;
}

namespace host {

struct ProgramInfo {
    std::string name;
    std::string description;
    std::function<void(machine::Machine&)> entry;
    // A program without a picture opens no window: a run that is not headless keeps real time,
    // plays through the speakers and takes its keys from the terminal.
    bool has_window = true;
    ProgramOptions options = {};
};

int run_main(int argc, char** argv, const ProgramInfo& program);

}  // namespace host

// The shared main of every program: options, one machine, a window or a headless run, and what
// the run leaves behind (a screenshot, the text screen on standard output).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/options.h"

namespace machine {
class Machine;
}

namespace host {

// A program's object, made on the machine when the run time has started, and its main routine.
// run_main keeps the object until the run has ended: its variables outlive the main routine for
// the exit procedures, as a DOS program's globals do.
class HostedProgram {
  public:
    virtual ~HostedProgram() = default;
    virtual void run() = 0;
};

template <class Program>
std::unique_ptr<HostedProgram> make_program(machine::Machine& machine) {
    struct Hosted : HostedProgram {
        explicit Hosted(machine::Machine& m) : program(m) {}
        void run() override { program.run(); }
        Program program;
    };
    return std::make_unique<Hosted>(machine);
}

struct ProgramInfo {
    std::string name;
    std::string description;
    std::function<std::unique_ptr<HostedProgram>(machine::Machine&)> make;
    // A program without a picture opens no window: a run that is not headless keeps real time,
    // plays through the speakers and takes its keys from the terminal.
    bool has_window = true;
    ProgramOptions options = {};
    // The files the program reads from the DOS current directory, which no output may replace.
    std::vector<std::string> data_files = {};
};

int run_main(int argc, char** argv, const ProgramInfo& program);

}  // namespace host

// The shared main of every program: options, one machine, a window or a headless run, and what
// the run leaves behind (a screenshot, the text screen on standard output).
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/options.h"

namespace machine {
class Machine;
class SampleSink;
}  // namespace machine

namespace host {

// A program's object, made on the machine when the run time has started, and its main routine.
// run_main keeps the object until the run has ended: its variables outlive the main routine for
// the exit procedures, as a DOS program's globals do.
class HostedProgram {
  public:
    virtual ~HostedProgram() = default;
    virtual void run() = 0;
    // Where the program's music first comes round to, for the loop of a --vgm file; empty: it
    // does not say.
    virtual std::optional<machine::TimePs> loop_start_ps() const { return std::nullopt; }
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
    ProgramOptions options = {};
    // The files the program reads from the DOS current directory, which no output may replace.
    std::vector<std::string> data_files = {};
    // Whether the text screen is drawn live on the terminal in a run without a window.
    bool live_text_screen = false;
    // The program's own listener of the run's sound, beside the host's sinks; null: none.
    machine::SampleSink* sound_listener = nullptr;
};

int run_main(int argc, char** argv, const ProgramInfo& program);

}  // namespace host

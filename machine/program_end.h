// The two ways a program stops, both unwinding to the host as exceptions.
#pragma once
#include <cstdint>

namespace machine {

// The program ended itself. A halt runs the exit procedures first; DOS service 4Ch does not.
struct ProgramEnd {
    std::uint8_t exit_code = 0;
    bool run_exit_procedures = true;
};

// The machine was switched off (a time limit, a closed window): nothing more runs.
struct PowerOff {};

}  // namespace machine

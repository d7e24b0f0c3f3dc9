#include "machine/runtime.h"

#include <cassert>
#include <string>

#include "machine/dos.h"
#include "machine/program_end.h"

namespace machine {

Runtime::Runtime(Dos& dos, ProcessorType processor, bool has_coprocessor)
    : dos_(dos), processor_(processor), has_coprocessor_(has_coprocessor) {
    assign_standard_output(output, dos_);
    output.rewrite();
}

FarPtr Runtime::allocate_data(std::uint16_t bytes) {
    assert(data_used_ + bytes <= 0x10000 && "the data segment is full");
    const FarPtr at{static_cast<std::uint16_t>(dos_.arena().psp() + 0x10),
                    static_cast<std::uint16_t>(data_used_)};
    data_used_ += bytes;
    return at;
}

void Runtime::startup() {
    if (!has_coprocessor_) {
        write_line("Numeric co-processor required");
        throw ProgramEnd{255, false};
    }
}

void Runtime::halt(std::uint8_t exit_code) {
    throw ProgramEnd{exit_code, true};
}

void Runtime::run_exit_procedures() {
    while (exit_proc) {
        auto procedure = std::move(exit_proc);
        exit_proc = nullptr;
        procedure();
    }
}

void Runtime::run_error(std::uint8_t code) {
    run_error_code_ = code;
    throw ProgramEnd{code, true};
}

void Runtime::report_run_error() {
    if (run_error_code_ == 0) return;
    // Straight to DOS, as the run time's last words do: a replaced output hook cannot swallow them.
    dos_.write_console("Runtime error " + std::to_string(run_error_code_) + "\r\n");
    run_error_code_ = 0;
}

void Runtime::randomize() {
    rand_seed = dos_.time_of_day_cs();
}

std::uint32_t Runtime::next_random() {
    rand_seed = rand_seed * 1664525u + 1013904223u;
    return rand_seed;
}

std::uint16_t Runtime::random(std::uint16_t bound) {
    return static_cast<std::uint16_t>((std::uint64_t{next_random()} * bound) >> 32);
}

long double Runtime::random_real() {
    return next_random() / 4294967296.0L;
}

}  // namespace machine

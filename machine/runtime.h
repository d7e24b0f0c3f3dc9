// The run-time library every program carries: start-up checks, the exit procedure chain, halt,
// the random generator, rounding, and writing to the standard output.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>

#include "machine/cpu.h"
#include "machine/text_file.h"

namespace machine {

class Dos;

// Nearest integer, ties to even, into 32 bits. A value outside the range (or not a number) gives
// 80000000h, the "integer indefinite" that the coprocessor stores when the invalid-operation
// exception is masked, as the run time leaves it. Inline, and on an x87 its own integer store
// (which is all the library's llrintl does there): programs round several values per pixel.
inline std::int32_t round_half_even(long double value) {
    // The default rounding mode is to nearest with ties to even; a value beyond 64 bits (or not a
    // number) comes back as the 64-bit indefinite, which the range check turns into the 32-bit one.
#if defined(__i386__) || defined(__x86_64__)
    long long rounded;
    asm("fistpll %0" : "=m"(rounded) : "t"(value) : "st");
#else
    const long long rounded = std::llrintl(value);
#endif
    if (rounded < std::numeric_limits<std::int32_t>::min() ||
        rounded > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

class Runtime {
  public:
    Runtime(Dos& dos, ProcessorType processor, bool has_coprocessor);

    // Runs before any module starts: knows the processor, refuses to go on without a coprocessor.
    void startup();
    // 0 for an 8086/8088, 1 for an 80286, 2 for an 80386 or later.
    std::uint8_t test8086() const { return static_cast<std::uint8_t>(processor_); }

    // The head of the exit chain. An exit procedure that wants the chain to go on puts the
    // procedure it found here back before it returns.
    // The heap-error hook: the answer to a heap request that cannot be met (1: give the caller
    // a nil pointer). The programs allocate from DOS, never from a heap, so only its setting is
    // kept.
    std::function<std::int16_t(std::uint16_t)> heap_error;
    std::function<void()> exit_proc;
    [[noreturn]] void halt(std::uint8_t exit_code);
    // Walks the chain: each procedure is taken off before it runs.
    void run_exit_procedures();
    // A run-time error (an I/O error's number, say): the program ends with that exit code, the
    // exit procedures run, and then the run time reports "Runtime error " and the number.
    [[noreturn]] void run_error(std::uint8_t code);
    // The report, once the exit chain has run; nothing when the program ended without an error.
    void report_run_error();

    // The random generator: a 32-bit linear congruential sequence, zero until randomised.
    std::uint32_t rand_seed = 0;
    void randomize();                           // seeds from the time of day
    std::uint16_t random(std::uint16_t bound);  // 0..bound-1, 0 for bound 0
    long double random_real();                  // [0, 1)

    // Bytes of the program's data segment (the paragraph after the PSP, where DOS finds what the
    // program passes by address), handed out in turn: the run time's own variables first, then
    // each module's, so none guesses where another's end.
    FarPtr allocate_data(std::uint16_t bytes);

    // The standard output, bound to DOS at start; a module may rebind it or replace its hooks.
    TextRec output;
    // A write statement on the standard output, and one that ends the line.
    void write(std::string_view text) { output.write(text); }
    void write_line(std::string_view text) { output.write_line(text); }

  private:
    std::uint32_t next_random();

    Dos& dos_;
    ProcessorType processor_;
    bool has_coprocessor_;
    std::uint8_t run_error_code_ = 0;  // 0: no run-time error
    std::uint32_t data_used_ = 0;      // bytes of the data segment handed out
};

}  // namespace machine

#include "machine/dos.h"

#include <string>

#include "machine/bios.h"
#include "machine/cpu.h"
#include "machine/dos_error.h"
#include "machine/program_end.h"

namespace machine {

namespace {
constexpr TimePs kServiceTimePs = 20 * kPsPerUs;
}

Dos::Dos(Cpu& cpu, Memory& memory, Bios& bios)
    : cpu_(cpu), memory_(memory), bios_(bios), arena_(memory), files_(memory) {}

void Dos::reset(std::uint16_t program_paragraphs, std::uint32_t conventional_kb,
                std::uint32_t time_of_day_cs) {
    arena_.reset(program_paragraphs, conventional_kb);
    time_of_day_at_power_on_cs_ = time_of_day_cs % kCentisecondsPerDay;
    cpu_.set_vector(0x21, cpu_.install([this](Regs& r) { service(r); }));
}

void Dos::write_console(std::string_view text) {
    for (char c : text) bios_.teletype(static_cast<std::uint8_t>(c));
}

void Dos::write_standard_error(std::string_view text) {
    if (on_standard_error) {
        on_standard_error(text);
    } else {
        write_console(text);
    }
}

std::uint32_t Dos::time_of_day_cs() const {
    const std::uint64_t elapsed_cs = cpu_.now() / (10 * kPsPerMs);
    return static_cast<std::uint32_t>((time_of_day_at_power_on_cs_ + elapsed_cs) %
                                      kCentisecondsPerDay);
}

void Dos::service(Regs& r) {
    cpu_.wait_for(kServiceTimePs);
    switch (r.ah()) {
        case 0x09:
            for (FarPtr p{r.ds, r.dx}; memory_.read8(p) != '$'; p = p + 1)
                bios_.teletype(memory_.read8(p));
            break;
        case 0x25:
            cpu_.set_vector(r.al(), {r.ds, r.dx});
            break;
        case 0x2C: {
            const std::uint32_t cs = time_of_day_cs();
            r.cx = static_cast<std::uint16_t>((cs / 360000) << 8 | (cs / 6000 % 60));
            r.dx = static_cast<std::uint16_t>((cs / 100 % 60) << 8 | (cs % 100));
            break;
        }
        case 0x30:
            r.ax = 0x0006;
            break;  // DOS 6.0
        case 0x35: {
            const FarPtr v = cpu_.get_vector(r.al());
            r.es = v.segment;
            r.bx = v.offset;
            break;
        }
        case 0x3D:
        case 0x3E:
        case 0x3F:
        case 0x42:
            files_.service(r);
            break;
        case 0x40: {
            r.carry = r.bx != 1 && r.bx != 2;
            if (r.carry) {
                r.ax = dos_error::kInvalidHandle;  // no files are open through this service
                break;
            }
            std::string text(r.cx, '\0');
            for (std::uint16_t i = 0; i < r.cx; ++i)
                text[i] = static_cast<char>(memory_.read8(FarPtr{r.ds, r.dx} + i));
            if (r.bx == 2) {
                write_standard_error(text);
            } else {
                write_console(text);
            }
            r.ax = r.cx;
            break;
        }
        case 0x48: {
            DosMemory::Refusal refusal{};
            const auto segment = arena_.allocate(r.bx, &refusal);
            r.carry = !segment;
            r.ax = segment ? *segment : refusal.error;
            if (!segment) r.bx = refusal.largest_free;
            break;
        }
        case 0x49:
            r.carry = !arena_.release(r.es);
            if (r.carry) r.ax = dos_error::kInvalidMemoryBlock;
            break;
        case 0x4C:
            throw ProgramEnd{r.al(), false};
        default:
            r.carry = true;
            r.ax = dos_error::kInvalidFunction;
            break;
    }
}

}  // namespace machine

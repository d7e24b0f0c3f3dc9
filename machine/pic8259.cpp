#include "machine/pic8259.h"

#include <bit>

namespace machine {

namespace {
// Lowest set bit, or 8 when none: with fixed priority a smaller line number wins.
int highest_priority(std::uint8_t bits) {
    return bits ? std::countr_zero(bits) : 8;
}
}  // namespace

void Pic8259::raise(int line) {
    irr_ |= static_cast<std::uint8_t>(1u << line);
    update();
}

std::uint8_t Pic8259::acknowledge() {
    const int line = highest_priority(irr_ & ~imr_);
    const auto bit = static_cast<std::uint8_t>(1u << line);
    irr_ &= ~bit;
    isr_ |= bit;
    update();
    return static_cast<std::uint8_t>(kVectorBase + line);
}

std::uint8_t Pic8259::in8(std::uint16_t port) {
    if (port == 0x21) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic8259::out8(std::uint16_t port, std::uint8_t value) {
    if (port == 0x21) {
        imr_ = value;
    } else if (value == 0x20) {
        const int line = highest_priority(isr_);
        if (line < 8) isr_ &= static_cast<std::uint8_t>(~(1u << line));
    } else if ((value & 0xF8) == 0x60) {
        isr_ &= static_cast<std::uint8_t>(~(1u << (value & 7)));
    } else if ((value & 0xFE) == 0x0A) {
        read_isr_ = value & 1;
    }
    update();
}

void Pic8259::update() {
    request_pending_ = highest_priority(irr_ & ~imr_) < highest_priority(isr_);
}

}  // namespace machine

#include "machine/keyboard.h"

#include "machine/cpu.h"

namespace machine {

namespace {
constexpr std::uint16_t kBiosData = 0x0040;
constexpr std::uint16_t kHead = 0x1A, kTail = 0x1C;
constexpr std::uint16_t kBufferStart = 0x1E, kBufferEnd = 0x3E;  // 16 words, 15 usable
constexpr TimePs kServiceTimePs = 2 * kPsPerUs;

std::uint16_t next_slot(std::uint16_t slot) {
    slot = static_cast<std::uint16_t>(slot + 2);
    return slot == kBufferEnd ? kBufferStart : slot;
}
}  // namespace

Keyboard::Keyboard(Cpu& cpu, Memory& memory) : cpu_(cpu), memory_(memory) {}

void Keyboard::reset() {
    write_word(kHead, kBufferStart);
    write_word(kTail, kBufferStart);
}

std::uint16_t Keyboard::read_word(std::uint16_t offset) const {
    return memory_.read16({kBiosData, offset});
}

void Keyboard::write_word(std::uint16_t offset, std::uint16_t value) {
    memory_.write16({kBiosData, offset}, value);
}

bool Keyboard::has_key() const {
    return read_word(kHead) != read_word(kTail);
}

void Keyboard::press(KeyStroke key) {
    const std::uint16_t tail = read_word(kTail);
    if (next_slot(tail) == read_word(kHead)) return;
    write_word(tail, static_cast<std::uint16_t>(key.scan_code << 8 | key.character));
    write_word(kTail, next_slot(tail));
}

std::uint16_t Keyboard::peek() const {
    return read_word(read_word(kHead));
}

std::uint16_t Keyboard::pop() {
    const std::uint16_t head = read_word(kHead);
    const std::uint16_t key = read_word(head);
    write_word(kHead, next_slot(head));
    return key;
}

void Keyboard::service(Regs& regs) {
    cpu_.wait_for(kServiceTimePs);
    switch (regs.ah()) {
        case 0x00:
            if (!has_key() && on_wait) on_wait();
            // The BIOS waits with interrupts enabled, so the timer and the keys go on.
            cpu_.sti();
            while (!has_key()) cpu_.halt();
            regs.ax = pop();
            break;
        case 0x01:
            regs.zero = !has_key();
            if (!regs.zero) regs.ax = peek();
            break;
        default:
            break;
    }
}

}  // namespace machine

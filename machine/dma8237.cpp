#include "machine/dma8237.h"

#include <algorithm>
#include <cassert>

namespace machine {

namespace {

constexpr std::uint8_t kModeDecrement = 0x20;
constexpr std::uint8_t kModeAutoInit = 0x10;
constexpr std::uint8_t kMaskSet = 0x04;

enum Register : int {
    kStatusCommand = 0x08,
    kSingleMask = 0x0A,
    kMode = 0x0B,
    kClearFlipFlop = 0x0C,
    kMasterClear = 0x0D,
    kClearMasks = 0x0E,
    kAllMasks = 0x0F,
};

// Channels 0-3 sit on the first controller, 4-7 on the second; each sees them as 0-3.
int first_channel(int controller) {
    return controller * 4;
}

}  // namespace

Dma8237::Dma8237(Memory& memory) : memory_(memory) {}

std::uint32_t Dma8237::physical_address(int channel) const {
    const std::uint32_t page_bits = page(channel);
    const std::uint32_t address = channels_[channel].address;
    if (is_word_channel(channel)) return ((page_bits & 0xFE) << 16) | (address << 1);
    return (page_bits << 16) | address;
}

Dma8237::Cycle Dma8237::request(int channel, std::uint16_t from_device) {
    assert(channel >= 0 && channel < kChannels);
    Channel& ch = channels_[channel];
    if (ch.masked) return {};

    Cycle cycle{.acknowledged = true};
    // Beyond the machine's memory nothing answers: writes vanish, reads see FFh.
    std::uint8_t* const ram = memory_.segment_base(0);
    const std::uint32_t linear = physical_address(channel);
    const int unit_bytes = is_word_channel(channel) ? 2 : 1;
    for (int i = 0; i < unit_bytes; ++i) {
        const std::uint32_t at = linear + i;
        const bool present = at < Memory::kSize;
        switch (transfer_type(ch)) {
            case Transfer::WriteToMemory:
                if (present) ram[at] = static_cast<std::uint8_t>(from_device >> (8 * i));
                break;
            case Transfer::ReadFromMemory:
                cycle.data |= static_cast<std::uint16_t>((present ? ram[at] : 0xFF) << (8 * i));
                break;
            default:
                break;  // verify (and the undefined type 11): no memory cycle
        }
    }

    // The address register alone steps: a transfer never leaves its page.
    ch.address =
        static_cast<std::uint16_t>(ch.mode & kModeDecrement ? ch.address - 1 : ch.address + 1);
    cycle.terminal_count = ch.count == 0;
    --ch.count;
    if (cycle.terminal_count) reach_terminal_count(channel);
    return cycle;
}

std::size_t Dma8237::request_bytes(int channel, std::span<const std::uint8_t> from_device) {
    assert(!is_word_channel(channel));
    const Channel& ch = channels_[channel];
    std::size_t done = 0;
    while (done < from_device.size() && !ch.masked) {
        if (transfer_type(ch) == Transfer::WriteToMemory) {
            done += write_run(channel, from_device.subspan(done));
        } else {
            request(channel, from_device[done++]);
        }
    }
    return done;
}

std::size_t Dma8237::write_run(int channel, std::span<const std::uint8_t> bytes) {
    // As many bytes as reach neither the terminal count nor the page's edge, and the one that
    // does, in one go.
    Channel& ch = channels_[channel];
    const bool down = ch.mode & kModeDecrement;
    const std::size_t to_edge = down ? ch.address + 1u : 0x10000u - ch.address;
    const std::size_t run = std::min({bytes.size(), std::size_t{ch.count} + 1, to_edge});
    static_assert(Memory::kSize % 0x10000 == 0, "a page lies in memory or beyond it whole");
    const std::uint32_t page_start = std::uint32_t{page(channel)} << 16;
    if (page_start < Memory::kSize) {
        std::uint8_t* const at = memory_.segment_base(0) + page_start + ch.address;
        for (std::size_t i = 0; i < run; ++i) *(down ? at - i : at + i) = bytes[i];
    }
    ch.address = static_cast<std::uint16_t>(down ? ch.address - run : ch.address + run);
    const bool terminal_count = run == std::size_t{ch.count} + 1;
    ch.count = static_cast<std::uint16_t>(ch.count - run);
    if (terminal_count) reach_terminal_count(channel);
    return run;
}

void Dma8237::reach_terminal_count(int channel) {
    Channel& ch = channels_[channel];
    controllers_[channel / 4].terminal_counts |= static_cast<std::uint8_t>(1u << (channel & 3));
    if (ch.mode & kModeAutoInit) {
        ch.address = ch.base_address;
        ch.count = ch.base_count;
    } else {
        ch.masked = true;
    }
}

std::uint64_t Dma8237::transfers_until_masked(int channel) const {
    const Channel& ch = channels_[channel];
    if (ch.masked) return 0;
    return ch.mode & kModeAutoInit ? kUnlimited : std::uint64_t{ch.count} + 1;
}

std::uint8_t Dma8237::in8(std::uint16_t port) {
    if (device_) device_->catch_up();
    if (port >= 0x81 && port <= 0x8F) return pages_[port & 0x0F];
    if (port <= 0x0F) return read_controller(0, port);
    if (port >= 0xC0 && port <= 0xDF) return read_controller(1, (port - 0xC0) >> 1);
    return 0xFF;
}

void Dma8237::out8(std::uint16_t port, std::uint8_t value) {
    if (device_) device_->catch_up();
    write_port(port, value);
    if (device_) device_->channel_changed();
}

void Dma8237::write_port(std::uint16_t port, std::uint8_t value) {
    if (port >= 0x81 && port <= 0x8F) {
        pages_[port & 0x0F] = value;
    } else if (port <= 0x0F) {
        write_controller(0, port, value);
    } else if (port >= 0xC0 && port <= 0xDF) {
        // The second controller's registers are a word apart (address line 0 is not decoded).
        write_controller(1, (port - 0xC0) >> 1, value);
    }
}

std::uint8_t Dma8237::read_controller(int controller, int reg) {
    Controller& c = controllers_[controller];
    if (reg < 8) {
        const Channel& ch = channels_[first_channel(controller) + reg / 2];
        return read_register_byte(c, reg & 1 ? ch.count : ch.address);
    }
    if (reg == kStatusCommand) {
        // No device request lines are kept, so bits 7-4 read as 0.
        const std::uint8_t status = c.terminal_counts;
        c.terminal_counts = 0;
        return status;
    }
    return 0xFF;
}

void Dma8237::write_controller(int controller, int reg, std::uint8_t value) {
    Controller& c = controllers_[controller];
    const int first = first_channel(controller);
    if (reg < 8) {
        Channel& ch = channels_[first + reg / 2];
        if (reg & 1) {
            write_register_byte(c, ch.base_count, ch.count, value);
        } else {
            write_register_byte(c, ch.base_address, ch.address, value);
        }
        return;
    }
    switch (reg) {
        case kSingleMask:
            channels_[first + (value & 3)].masked = value & kMaskSet;
            break;
        case kMode:
            channels_[first + (value & 3)].mode = value;
            break;
        case kClearFlipFlop:
            c.flip_flop_high = false;
            break;
        case kMasterClear:
            c = Controller{};
            set_masks(controller, 0x0F);
            break;
        case kClearMasks:
            set_masks(controller, 0x00);
            break;
        case kAllMasks:
            set_masks(controller, value & 0x0F);
            break;
        default:
            break;  // command and request registers: not modelled
    }
}

void Dma8237::write_register_byte(Controller& c, std::uint16_t& base, std::uint16_t& current,
                                  std::uint8_t value) {
    // The byte goes into the base and the current register at once.
    const int shift = c.flip_flop_high ? 8 : 0;
    const auto keep = static_cast<std::uint16_t>(~(0xFF << shift));
    base = static_cast<std::uint16_t>((base & keep) | (value << shift));
    current = static_cast<std::uint16_t>((current & keep) | (value << shift));
    c.flip_flop_high = !c.flip_flop_high;
}

std::uint8_t Dma8237::read_register_byte(Controller& c, std::uint16_t value) {
    const auto byte = static_cast<std::uint8_t>(c.flip_flop_high ? value >> 8 : value);
    c.flip_flop_high = !c.flip_flop_high;
    return byte;
}

void Dma8237::set_masks(int controller, std::uint8_t bits) {
    for (int i = 0; i < 4; ++i) channels_[first_channel(controller) + i].masked = bits & (1u << i);
}

}  // namespace machine

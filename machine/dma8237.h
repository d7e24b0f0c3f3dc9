// The PC/AT's two 8237 DMA controllers: channels 0-3 move bytes, channels 4-7 move words.
//
//   first  second  write                                  read
//   00h    C0h     channel 0/4 address (low, high)        current address (low, high)
//   01h    C2h     channel 0/4 count (low, high)          current count (low, high)
//   02h-07h C4h-CEh channels 1-3 / 5-7 likewise
//   08h    D0h     command (ignored)                      status: bits 0-3 terminal count
//                                                         reached (cleared by the read)
//   0Ah    D4h     single mask: bit 2 set/clear, bits 1-0 channel
//   0Bh    D6h     mode: bits 7-6 transfer mode, 5 decrement, 4 auto-initialise,
//                  3-2 00 verify / 01 write to memory / 10 read from memory, 1-0 channel
//   0Ch    D8h     clear the byte-pointer flip-flop
//   0Dh    DAh     master clear: flip-flop cleared, all four channels masked
//   0Eh    DCh     clear all four mask bits
//   0Fh    DEh     all four mask bits (bits 3-0)
//
//   page registers (address bits 23-16)   87h ch0  83h ch1  81h ch2  82h ch3
//                                         8Fh ch4  8Bh ch5  89h ch6  8Ah ch7
//   The other ports 81h-8Fh are spare page latches that keep what is written.
//
// Address and count registers load both the base and the current value, low byte first as the
// flip-flop says. A transfer moves one unit (byte or word) at the current address, steps the
// address by one in 16 bits, so a transfer wraps inside its page (64 KiB for bytes, 128 KiB for
// words, whose physical address is page bits 7-1, address, 0), and counts down; the unit moved
// with the count at 0 is the last (count + 1 units in all): terminal count. Then an
// auto-initialising channel reloads its base values, any other masks itself.
//
// Not modelled: the command, request and temporary registers, memory-to-memory transfers,
// priorities, the cascade of the first controller into channel 4 (channel 4 works as any word
// channel), demand/block/cascade modes (every mode moves one unit per request), bus timing.
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "machine/io_bus.h"
#include "machine/memory.h"

namespace machine {

// A device that requests its transfers in runs, lazily (see Deferred): the controller has it
// catch up before any register access, and tells it after each write, which may change when its
// channel stops taking transfers.
class DmaDevice {
  public:
    virtual void catch_up() = 0;
    virtual void channel_changed() = 0;

  protected:
    ~DmaDevice() = default;
};

class Dma8237 : public IoDevice {
  public:
    static constexpr int kChannels = 8;
    static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

    // Transfer type, bits 3-2 of the mode byte.
    enum class Transfer : std::uint8_t { Verify = 0, WriteToMemory = 1, ReadFromMemory = 2 };

    // What one request of a device brought.
    struct Cycle {
        bool acknowledged = false;    // false: the channel is masked, nothing moved
        bool terminal_count = false;  // this was the transfer's last unit
        std::uint16_t data = 0;       // in a read transfer: what memory gave the device
    };

    explicit Dma8237(Memory& memory);

    // A device on `channel` asks for one unit (a byte on 0-3, a word on 4-7). In a write
    // transfer `from_device` goes to memory; in a read transfer memory's unit comes back.
    Cycle request(int channel, std::uint16_t from_device = 0);
    // A device on byte channel `channel` asks for one transfer per byte, in order, each as
    // request() does it; returns how many were acknowledged (those before the channel masked).
    std::size_t request_bytes(int channel, std::span<const std::uint8_t> from_device);
    // Transfers the channel acknowledges from now on while nobody reprograms it: none when
    // masked, up to its terminal count, or kUnlimited when it auto-initialises.
    std::uint64_t transfers_until_masked(int channel) const;

    void connect(DmaDevice& device) { device_ = &device; }

    bool masked(int channel) const { return channels_[channel].masked; }
    std::uint8_t mode(int channel) const { return channels_[channel].mode; }
    std::uint16_t current_address(int channel) const { return channels_[channel].address; }
    std::uint16_t current_count(int channel) const { return channels_[channel].count; }
    std::uint8_t page(int channel) const { return pages_[kPagePorts[channel] & 0x0F]; }

    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;

  private:
    // Page register port of each channel.
    static constexpr std::array<std::uint8_t, kChannels> kPagePorts = {0x87, 0x83, 0x81, 0x82,
                                                                       0x8F, 0x8B, 0x89, 0x8A};

    struct Channel {
        std::uint16_t base_address = 0, base_count = 0;
        std::uint16_t address = 0, count = 0;
        std::uint8_t mode = 0;
        bool masked = true;
    };
    struct Controller {
        bool flip_flop_high = false;
        std::uint8_t terminal_counts = 0;  // status bits 0-3
    };

    static bool is_word_channel(int channel) { return channel >= 4; }
    Transfer transfer_type(const Channel& ch) const {
        return static_cast<Transfer>((ch.mode >> 2) & 3);
    }
    std::uint32_t physical_address(int channel) const;
    void write_port(std::uint16_t port, std::uint8_t value);
    std::size_t write_run(int channel, std::span<const std::uint8_t> bytes);
    void reach_terminal_count(int channel);
    void write_controller(int controller, int reg, std::uint8_t value);
    std::uint8_t read_controller(int controller, int reg);
    void write_register_byte(Controller& c, std::uint16_t& base, std::uint16_t& current,
                             std::uint8_t value);
    std::uint8_t read_register_byte(Controller& c, std::uint16_t value);
    void set_masks(int controller, std::uint8_t bits);

    Memory& memory_;
    DmaDevice* device_ = nullptr;
    std::array<Channel, kChannels> channels_{};
    std::array<Controller, 2> controllers_{};
    std::array<std::uint8_t, 16> pages_{};  // ports 81h-8Fh, indexed by the port's low nibble
};

}  // namespace machine

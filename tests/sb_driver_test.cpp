// The sound card's driver: the DMA controller's programming and the Sound Blaster's DSP, interrupt
// and vector handling.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "sound/dma.h"
#include "sound/sb_clone.h"

using machine::FarPtr;
using machine::Machine;
using machine::MachineConfig;
using machine::PortAccess;

namespace {

// The members are built in the order they are declared, and sb needs both m and dma, so the
// machine must come first and the DMA controller second.
struct Driver {
    explicit Driver(MachineConfig config = {}) : m(config) {}
    Machine m;
    sound::Dma dma{m};
    sound::SbClone sb{m, dma};
};

// Records the port writes made during the action, in order, and leaves out other accesses. The
// trace refers to the local vector, so it must be cleared before this returns.
std::vector<PortAccess> traced_writes(Machine& m, const std::function<void()>& action) {
    std::vector<PortAccess> writes;
    m.bus.trace = [&](const PortAccess& a) {
        if (a.kind == PortAccess::Kind::Out) writes.push_back(a);
    };
    action();
    m.bus.trace = nullptr;
    return writes;
}

PortAccess out(std::uint16_t port, std::uint8_t value) {
    return {PortAccess::Kind::Out, port, value, 0};
}

}  // namespace

TEST(Dma, ProgramDmaWritesMaskFlipFlopModeAddressCountPageUnmask) {
    Driver d;
    d.dma.DmaMode = 0x44;
    // 1234h:5678h is linear 179B8h: offset 79B8h goes out low byte first, and page 1 goes to port
    // 83h. The count is the size less one, 1023 = 3FFh. Mode 45h is DmaMode 44h with the channel
    // number added.
    const auto writes = traced_writes(d.m, [&] { d.dma.ProgramDma(1, {0x1234, 0x5678}, 1024); });
    EXPECT_EQ(writes, (std::vector<PortAccess>{out(0x0A, 0x05), out(0x0C, 0x00), out(0x0B, 0x45),
                                               out(0x02, 0xB8), out(0x02, 0x79), out(0x03, 0xFF),
                                               out(0x03, 0x03), out(0x83, 0x01), out(0x0A, 0x01)}));
}

TEST(Dma, WordChannelsTakeWordAddressesAndCounts) {
    Driver d;
    // Channel 5 is channel 1 of the second controller, so the mask and mode values carry a 1. The
    // linear address 179B8h is halved to BCDCh, and 1024 bytes become 512 words, sent as 1FFh.
    const auto writes = traced_writes(d.m, [&] { d.dma.ProgramDma(5, {0x1234, 0x5678}, 1024); });
    EXPECT_EQ(writes, (std::vector<PortAccess>{out(0xD4, 0x05), out(0xD8, 0x00), out(0xD6, 0x59),
                                               out(0xC4, 0xDC), out(0xC4, 0xBC), out(0xC6, 0xFF),
                                               out(0xC6, 0x01), out(0x8B, 0x01), out(0xD4, 0x01)}));
    EXPECT_EQ(traced_writes(d.m, [&] { d.dma.StopDma(5); }),
              std::vector<PortAccess>{out(0xD4, 0x05)});
    EXPECT_EQ(traced_writes(d.m, [&] { d.dma.StartDma(5); }),
              std::vector<PortAccess>{out(0xD4, 0x01)});
    // Size 0 on a byte channel: a count of FFFFh, 65536 bytes.
    const auto zero = traced_writes(d.m, [&] { d.dma.ProgramDma(3, {0x2000, 0}, 0); });
    // Writes 5 and 6 are the count's low and high bytes, after the mask, flip-flop, mode and two
    // address bytes.
    EXPECT_EQ(zero[5], out(0x07, 0xFF));
    EXPECT_EQ(zero[6], out(0x07, 0xFF));
}

TEST(SbClone, TimeConstantsAndLengthBytes) {
    // The constant is 256 less the whole microseconds per sample: 1000000 / 44100 gives 22, and
    // 256 - 22 = 234 = EAh.
    for (const auto& [rate, constant] : {std::pair{44100, 0xEA}, {22050, 0xD3}, {11025, 0xA6}}) {
        Driver d;
        d.sb.InitBlaster();
        const auto writes = traced_writes(d.m, [&] {
            d.sb.StartADC({0x2000, 0}, 1024, static_cast<std::uint16_t>(rate));
        });
        std::vector<std::uint8_t> dsp;
        // Port 22Ch takes the DSP's commands and data, so this drops the DMA controller's writes.
        // In the expected bytes 24h starts a single-cycle 8-bit input, followed by the length less
        // one, 3FFh.
        for (const PortAccess& a : writes)
            if (a.port == 0x22C) dsp.push_back(a.value);
        EXPECT_EQ(dsp,
                  (std::vector<std::uint8_t>{0xD1, 0xD0, 0x40, static_cast<std::uint8_t>(constant),
                                             0x24, 0xFF, 0x03}))
            << rate;
    }
}

TEST(SbClone, TheCountMovesOncePerBlock) {
    Driver d;
    d.sb.InitBlaster();
    EXPECT_FALSE(d.sb.DSPError);
    d.sb.StartADC({0x2000, 0}, 1024, 44100);
    EXPECT_EQ(d.sb.IRQCount, 0);
    EXPECT_EQ(d.m.cpu.get_vector(0x0D), d.sb.handler_address());
    const machine::TimePs started = d.m.cpu.now();
    while (d.sb.IRQCount == 0) d.m.cpu.halt();
    // The truncated time constant makes a sample last exactly 22 us, so the block takes 22.528 ms
    // and not the 23.2 ms of a true 44100 Hz.
    EXPECT_NEAR(machine::ps_to_seconds(d.m.cpu.now() - started) * 1000, 1024 * 0.022, 0.01);
    // The wait spans more than four block lengths, so a transfer that restarted itself would raise
    // the count above 1.
    d.m.cpu.wait_until(d.m.cpu.now() + 100 * machine::kPsPerMs);
    EXPECT_EQ(d.sb.IRQCount, 1);
    d.sb.Stop();
    d.sb.StartADC({0x2000, 0}, 1024, 44100);
    EXPECT_EQ(d.sb.IRQCount, 0);
}

TEST(SbClone, NoCardSetsTheErrorFlagAndInitBlasterReturns) {
    MachineConfig config;
    config.has_sound_blaster = false;
    Driver d(config);
    d.sb.InitBlaster();
    EXPECT_TRUE(d.sb.DSPError);
    // Bit 5 of the mask is IRQ 5, whose vector is 0Dh; a clear bit lets the interrupt through.
    EXPECT_EQ(d.m.pic.mask() & 0x20, 0);  // the line is enabled all the same
}

TEST(SbClone, TheFirstSavedVectorIsKeptAndOnlyASavedOneIsPutBack) {
    Driver d;
    const FarPtr bios_handler = d.m.cpu.install([](machine::Regs&) {});
    d.m.cpu.set_vector(0x0D, bios_handler);
    d.sb.InitBlaster();
    d.sb.StartADC({0x2000, 0}, 16, 44100);
    d.sb.InitBlaster();  // sees the program's own handler, keeps the first one
    EXPECT_EQ(d.sb.old_handler(), bios_handler);
    d.sb.DoneBlaster();
    EXPECT_EQ(d.m.cpu.get_vector(0x0D), bios_handler);
    // DoneBlaster masks IRQ 5 again and forgets the saved vector; the nil handler is what makes
    // the second DoneBlaster below leave the vector alone.
    EXPECT_NE(d.m.pic.mask() & 0x20, 0);
    EXPECT_TRUE(d.sb.old_handler().is_nil());

    const FarPtr other = d.m.cpu.install([](machine::Regs&) {});
    d.m.cpu.set_vector(0x0D, other);
    d.sb.DoneBlaster();  // nothing saved: the vector stays
    EXPECT_EQ(d.m.cpu.get_vector(0x0D), other);
}

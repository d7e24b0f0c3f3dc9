// The Sound Blaster's DSP, driven through its ports as a program drives it: the reset handshake,
// the time constant, single-cycle recording through DMA channel 1 and the interrupt on line 5.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "machine/machine.h"

using namespace machine;

namespace {

constexpr std::uint16_t kReset = 0x226, kReadData = 0x22A, kWrite = 0x22C, kReadStatus = 0x22E;
constexpr std::uint32_t kBuffer = 0x20000;  // page 2, address 0

// Answers with a function of the sample's number and notes when it was asked.
struct ScriptedLineIn : LineIn {
    std::function<std::uint8_t(std::size_t)> level = [](std::size_t n) {
        return static_cast<std::uint8_t>(n * 7);
    };
    std::vector<TimePs> times;
    std::vector<SampleRate> rates;
    std::uint8_t sample_at(TimePs time_ps, SampleRate rate) override {
        times.push_back(time_ps);
        rates.push_back(rate);
        return level(times.size() - 1);
    }
};

// The card's interrupt handler as a program installs it on vector 0Dh, line 5 unmasked.
struct IrqCounter {
    IrqCounter(Machine& m, bool acknowledge = true) {
        m.cpu.set_vector(0x0D, m.cpu.install([&m, this, acknowledge](Regs&) {
            if (acknowledge) m.in8(kReadStatus);
            ++count;
            m.out8(0x20, 0x20);
        }));
        m.out8(0x21, m.in8(0x21) & ~0x20);
    }
    std::uint16_t count = 0;
};

// The handshakes as a program writes them: bounded polls, an error flag on a time-out.
struct Dsp {
    Machine& m;
    bool error = false;

    void write(std::uint8_t value) {
        for (std::uint32_t i = 0; !error && (m.in8(kWrite) & 0x80); ++i) error = i == 0xFFFF;
        m.out8(kWrite, value);
    }
    std::uint8_t read() {
        for (std::uint32_t i = 0; !error && !(m.in8(kReadStatus) & 0x80); ++i) error = i == 0x3FF;
        return m.in8(kReadData);
    }
    void reset() {
        error = false;
        m.out8(kReset, 1);
        for (int i = 0; i < 6; ++i) m.in8(kReset);
        m.out8(kReset, 0);
        read();
        int reads = 1;
        while (m.in8(kReadData) != 0xAA && reads < 601) ++reads;
        if (reads == 601) error = true;
    }
};

void arm_dma_channel1(Machine& m, std::uint32_t linear, std::uint16_t bytes) {
    const auto count = static_cast<std::uint16_t>(bytes - 1);
    m.out8(0x0A, 0x05);
    m.out8(0x0C, 0x00);
    m.out8(0x0B, 0x45);
    m.out8(0x02, static_cast<std::uint8_t>(linear));
    m.out8(0x02, static_cast<std::uint8_t>(linear >> 8));
    m.out8(0x03, static_cast<std::uint8_t>(count));
    m.out8(0x03, static_cast<std::uint8_t>(count >> 8));
    m.out8(0x83, static_cast<std::uint8_t>(linear >> 16));
    m.out8(0x0A, 0x01);
}

// Arms the DMA, sets the time constant and starts a block; returns when the block started (the
// last length byte's write).
TimePs start_block(Machine& m, std::uint8_t time_constant, std::uint16_t bytes) {
    Dsp dsp{m};
    arm_dma_channel1(m, kBuffer, bytes);
    dsp.write(0x40);
    dsp.write(time_constant);
    const auto length = static_cast<std::uint16_t>(bytes - 1);
    dsp.write(0x24);
    dsp.write(static_cast<std::uint8_t>(length));
    while (m.in8(kWrite) & 0x80) {
    }
    const TimePs start = m.cpu.now();
    m.out8(kWrite, static_cast<std::uint8_t>(length >> 8));
    return start;
}

std::uint8_t ram(Machine& m, std::uint32_t linear) {
    return m.memory.segment_base(0)[linear];
}

void wait_for_count(Machine& m, const IrqCounter& irq, std::uint16_t before, TimePs limit_ps) {
    const TimePs deadline = m.cpu.now() + limit_ps;
    while (irq.count == before && m.cpu.now() < deadline) m.cpu.halt();
}

}  // namespace

TEST(SoundBlaster, ResetAnswersAAhAfterReleaseAndTheDataPortKeepsIt) {
    Machine m;
    m.out8(kReset, 1);
    EXPECT_TRUE(m.in8(kWrite) & 0x80) << "busy while held in reset";
    m.out8(kReset, 0);
    const TimePs released = m.cpu.now() - IoBus::kAccessTimePs;
    EXPECT_FALSE(m.in8(kReadStatus) & 0x80) << "no answer at once";

    m.cpu.wait_until(released + SoundBlaster::kResetAnswerDelayPs);
    EXPECT_TRUE(m.in8(kReadStatus) & 0x80);
    EXPECT_FALSE(m.in8(kWrite) & 0x80) << "ready for commands";
    EXPECT_EQ(m.in8(kReadData), 0xAA);
    EXPECT_FALSE(m.in8(kReadStatus) & 0x80) << "the byte was taken";
    EXPECT_EQ(m.in8(kReadData), 0xAA) << "the latch still holds it";

    Dsp dsp{m};
    dsp.reset();
    EXPECT_FALSE(dsp.error);
}

TEST(SoundBlaster, WithoutTheCardThePortsReadFFAndTheHandshakesTimeOut) {
    MachineConfig config;
    config.has_sound_blaster = false;
    Machine m(config);
    for (std::uint16_t port : {kReset, kReadData, kWrite, kReadStatus})
        EXPECT_EQ(m.in8(port), 0xFF) << port;

    Dsp dsp{m};
    const TimePs before = m.cpu.now();
    dsp.reset();
    EXPECT_TRUE(dsp.error);
    EXPECT_LT(m.cpu.now() - before, 1 * kPsPerMs) << "601 data reads and a few more";

    dsp.error = false;
    dsp.write(0xD1);
    EXPECT_TRUE(dsp.error);
    EXPECT_NEAR(ps_to_seconds(m.cpu.now() - before), 0.0662, 0.001) << "65536 status reads of 1 us";
}

struct TimeConstantCase {
    std::uint8_t time_constant;
    TimePs period_ps;
};

class SoundBlasterRate : public ::testing::TestWithParam<TimeConstantCase> {};

TEST_P(SoundBlasterRate, EachSampleLandsInMemoryAtItsDueTime) {
    const auto [time_constant, period_ps] = GetParam();
    Machine m;
    ScriptedLineIn line_in;
    m.sound_blaster.attach_line_in(&line_in);
    m.memory.fill(kBuffer, 64, 0xEE);
    const TimePs start = start_block(m, time_constant, 16);

    for (std::uint32_t n = 0; n < 16; ++n) {
        const TimePs due = start + (n + 1) * period_ps;
        m.cpu.wait_until(due - 1);
        EXPECT_EQ(ram(m, kBuffer + n), 0xEE) << "sample " << n << " not before its time";
        m.cpu.wait_until(due);
        EXPECT_EQ(ram(m, kBuffer + n), static_cast<std::uint8_t>(n * 7)) << "sample " << n;
    }
    ASSERT_EQ(line_in.times.size(), 16u);
    EXPECT_EQ(line_in.times[15], start + 16 * period_ps);
    EXPECT_EQ(line_in.rates[0], (SampleRate{1'000'000, 256u - time_constant}));
    EXPECT_EQ(ram(m, kBuffer + 16), 0xEE);
}

// 1 000 000 / (256 - tc) samples a second: 22, 45 and 90 us apart.
INSTANTIATE_TEST_SUITE_P(TimeConstants, SoundBlasterRate,
                         ::testing::Values(TimeConstantCase{0xEA, 22 * kPsPerUs},
                                           TimeConstantCase{0xD3, 45 * kPsPerUs},
                                           TimeConstantCase{0xA6, 90 * kPsPerUs}));

TEST(SoundBlaster, SampleTimesComeFromTheStartAndDoNotDrift) {
    Machine m;
    ScriptedLineIn line_in;
    m.sound_blaster.attach_line_in(&line_in);
    const TimePs start = start_block(m, 0x00, 40000);  // 3906.25 Hz: a period of 256 us
    m.cpu.wait_until(start + seconds_to_ps(11));
    ASSERT_EQ(line_in.times.size(), 40000u);
    EXPECT_EQ(line_in.times.back(), start + 40000 * 256 * kPsPerUs);
}

TEST(SoundBlaster, LengthBytesSetTheBlockAndItsEndInterruptsOnce) {
    Machine m;
    IrqCounter irq(m);
    Dsp dsp{m};
    dsp.reset();
    const TimePs start = start_block(m, 0xEA, 1024);  // length bytes FFh, 03h

    wait_for_count(m, irq, 0, kPsPerSecond);
    EXPECT_EQ(irq.count, 1);
    EXPECT_GE(m.cpu.now(), start + 1024 * 22 * kPsPerUs);
    EXPECT_LT(m.cpu.now(), start + 1024 * 22 * kPsPerUs + 10 * kPsPerUs);
    EXPECT_EQ(ram(m, kBuffer + 1023), 0x80) << "no line-in: silence";
    EXPECT_EQ(ram(m, kBuffer + 1024), 0x00) << "nothing past the block";
    EXPECT_TRUE(m.dma.masked(1)) << "the channel reached its terminal count";
    EXPECT_FALSE(m.sound_blaster.recording());

    m.cpu.wait_until(m.cpu.now() + 100 * kPsPerMs);
    EXPECT_EQ(irq.count, 1) << "single-cycle: one block, one interrupt";

    start_block(m, 0xEA, 1024);
    wait_for_count(m, irq, 1, kPsPerSecond);
    EXPECT_EQ(irq.count, 2);
}

TEST(SoundBlaster, AnUnacknowledgedInterruptLeavesTheLineRaised) {
    Machine m;
    IrqCounter irq(m, /*acknowledge=*/false);
    start_block(m, 0xEA, 64);
    wait_for_count(m, irq, 0, kPsPerSecond);
    ASSERT_EQ(irq.count, 1);

    start_block(m, 0xEA, 64);
    m.cpu.wait_until(m.cpu.now() + 10 * kPsPerMs);
    EXPECT_EQ(irq.count, 1) << "no new edge on a line that never went down";

    m.in8(kReadStatus);
    start_block(m, 0xEA, 64);
    wait_for_count(m, irq, 1, kPsPerSecond);
    EXPECT_EQ(irq.count, 2);
}

TEST(SoundBlaster, HaltEndsTheBlockWithoutAnInterrupt) {
    Machine m;
    IrqCounter irq(m);
    ScriptedLineIn line_in;
    m.sound_blaster.attach_line_in(&line_in);
    const TimePs start = start_block(m, 0xEA, 100);
    m.cpu.wait_until(start + 50 * 22 * kPsPerUs);
    Dsp{m}.write(0xD0);
    m.cpu.wait_until(m.cpu.now() + 10 * kPsPerMs);
    EXPECT_EQ(line_in.times.size(), 50u);
    EXPECT_EQ(irq.count, 0);
}

TEST(SoundBlaster, SamplesThatFindTheChannelMaskedAreLost) {
    Machine m;
    ScriptedLineIn line_in;
    m.sound_blaster.attach_line_in(&line_in);
    const TimePs start = start_block(m, 0xEA, 20);
    m.cpu.wait_until(start + 5 * 22 * kPsPerUs);
    m.out8(0x0A, 0x05);  // mask channel 1 for 5 samples
    m.cpu.wait_until(start + 10 * 22 * kPsPerUs);
    m.out8(0x0A, 0x01);
    m.cpu.wait_until(start + 40 * 22 * kPsPerUs);

    EXPECT_EQ(ram(m, kBuffer + 4), static_cast<std::uint8_t>(4 * 7));
    EXPECT_EQ(ram(m, kBuffer + 5), static_cast<std::uint8_t>(10 * 7)) << "samples 5-9 were dropped";
    EXPECT_EQ(line_in.times.size(), 25u) << "20 bytes moved take 25 samples";
}

TEST(SoundBlaster, SpeakerCommands) {
    Machine m;
    Dsp dsp{m};
    dsp.reset();
    dsp.write(0xD1);
    EXPECT_TRUE(m.sound_blaster.speaker_on());
    dsp.write(0xD3);
    EXPECT_FALSE(m.sound_blaster.speaker_on());
}

// The DMA controller's registers, read through its ports at any moment of a block, show every
// transfer due by then and none after: the current address and count, and the terminal count of
// a channel programmed shorter than the card's block (which then loses the samples after it).
TEST(SoundBlaster, TheDmaRegistersShowEachTransferAtItsDueTime) {
    Machine m;
    ScriptedLineIn line_in;
    m.sound_blaster.attach_line_in(&line_in);
    constexpr TimePs kPeriod = 22 * kPsPerUs;
    Dsp dsp{m};
    arm_dma_channel1(m, kBuffer, 8);  // the channel stops after 8 of the block's 16 bytes
    dsp.write(0x40);
    dsp.write(0xEA);
    dsp.write(0x24);
    dsp.write(15);
    while (m.in8(kWrite) & 0x80) {
    }
    const TimePs start = m.cpu.now();
    m.out8(kWrite, 0);

    auto read_word = [&m](std::uint16_t port) {
        m.out8(0x0C, 0);
        const std::uint8_t low = m.in8(port);
        return static_cast<std::uint16_t>(low | m.in8(port) << 8);
    };
    for (std::uint32_t n = 1; n <= 10; ++n) {
        // The first read lands exactly on sample n's time, the other accesses follow it.
        m.cpu.wait_until(start + n * kPeriod - IoBus::kAccessTimePs);
        const std::uint32_t moved = std::min<std::uint32_t>(n, 8);
        EXPECT_EQ(read_word(0x02), (kBuffer + moved) & 0xFFFF) << "address after sample " << n;
        EXPECT_EQ(read_word(0x03), static_cast<std::uint16_t>(7 - moved))
            << "count after sample " << n;
        EXPECT_EQ(m.dma.masked(1), n >= 8) << "after sample " << n;
        EXPECT_EQ(ram(m, kBuffer + moved - 1), static_cast<std::uint8_t>((moved - 1) * 7));
    }
    EXPECT_EQ(m.in8(0x08) & 0x0F, 0x02) << "terminal count on channel 1";
    EXPECT_TRUE(m.sound_blaster.recording()) << "the card still waits for its last 8 bytes";
}

// Among the events of one instant a sample keeps the place of the card: an interrupt raised by
// the timer, made before the card, is handled before the sample due at that instant lands; an
// event made after the card finds it in memory.
TEST(SoundBlaster, ASampleDueAtAnInstantLandsInTheCardsPlaceAmongItsEvents) {
    Machine m;
    ScriptedLineIn line_in;
    m.sound_blaster.attach_line_in(&line_in);
    m.memory.fill(kBuffer, 64, 0xEE);
    constexpr std::uint16_t kTimerCount = 1193;  // about a millisecond
    constexpr TimePs kPeriod = 22 * kPsPerUs;
    std::vector<TimePs> ticks;
    std::vector<std::uint8_t> seen_by_timer;
    m.cpu.set_vector(0x08, m.cpu.install([&](Regs&) {
        ticks.push_back(m.cpu.now());
        seen_by_timer.push_back(ram(m, kBuffer + 9));
        m.out8(0x20, 0x20);
    }));
    m.out8(0x21, 0xFE);
    m.out8(0x43, 0x34);
    m.out8(0x40, static_cast<std::uint8_t>(kTimerCount));
    m.out8(0x40, kTimerCount >> 8);
    while (ticks.empty()) m.cpu.halt();
    // The timer's next interrupt, as the counter reloads in its clock's ticks.
    const std::uint64_t clock = ps_to_ticks(ticks[0], Pit8253::kClockNum, Pit8253::kClockDen);
    const TimePs next_tick =
        ticks_to_ps(clock + kTimerCount, Pit8253::kClockNum, Pit8253::kClockDen);

    Dsp dsp{m};
    arm_dma_channel1(m, kBuffer, 16);
    dsp.write(0x40);
    dsp.write(0xEA);
    dsp.write(0x24);
    dsp.write(15);
    while (m.in8(kWrite) & 0x80) {
    }
    m.cpu.wait_until(next_tick - 10 * kPeriod);  // sample 10 falls on the timer's interrupt
    m.out8(kWrite, 0);
    std::uint8_t seen_by_later_event = 0;
    Event later(m.scheduler, [&] { seen_by_later_event = ram(m, kBuffer + 9); });
    later.schedule(next_tick);
    m.cpu.wait_until(next_tick + kPeriod);

    ASSERT_EQ(ticks.size(), 2u);
    ASSERT_EQ(ticks[1], next_tick);
    EXPECT_EQ(seen_by_timer[1], 0xEE) << "the timer comes first";
    EXPECT_EQ(seen_by_later_event, 9 * 7) << "the sample comes before later-made events";
}

// The samples wake nobody: a halt during a block sleeps until the block's end.
TEST(SoundBlaster, AHaltSleepsThroughTheSamplesUntilTheBlocksEnd) {
    Machine m;
    IrqCounter irq(m);
    const TimePs start = start_block(m, 0xEA, 64);
    const TimePs end = start + 64 * 22 * kPsPerUs;
    ASSERT_GT(m.scheduler.next_wake(), start) << "nothing else due at once";
    int halts = 0;
    while (irq.count == 0) {
        m.cpu.halt();
        ++halts;
    }
    EXPECT_EQ(m.cpu.now(), end + 2 * IoBus::kAccessTimePs) << "after the handler's two accesses";
    EXPECT_EQ(halts, 1);
    EXPECT_EQ(ram(m, kBuffer + 63), 0x80);
}

// RADPas: the chip access, the timer and its handler, the master volume and the start of a tune.
// The engine that plays it is in rad_engine.cpp.
#include "sound/rad_pas.h"

#include <algorithm>

#include "machine/machine.h"

namespace sound {

namespace {

constexpr std::uint8_t kTimerInt = 0x08;
constexpr machine::FarPtr kTimerVector{0, kTimerInt * 4};
constexpr std::uint32_t kTimerClock = 1193080;  // the constant the divisor is made from
constexpr std::uint16_t kPlayerRate = 50;
constexpr std::uint8_t kTimerMode3 = 0x36;  // counter 0, low then high byte, mode 3, binary
constexpr std::uint16_t kTimerControl = 0x43, kTimerCounter0 = 0x40;
constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint8_t kEndOfInterrupt = 0x20;

constexpr std::uint8_t kFlagsSpeed = 0x1F, kFlagsNormalRate = 0x40, kFlagsDescription = 0x80;
constexpr std::uint8_t kVersion = 0x10;
constexpr int kInstrumentBytes = 11;
// The header's scans never go further than one segment from the tune's start.
constexpr std::uint32_t kSegmentBytes = 0x10000;

// Holds the interrupt flag clear for a stretch and gives it back as it was (PUSHF; CLI ... POPF),
// so the same routine serves the main program and the interrupt handler.
class InterruptsOff {
  public:
    explicit InterruptsOff(machine::Cpu& cpu) : cpu_(cpu), was_set_(cpu.interrupt_flag()) {
        cpu_.cli();
    }
    ~InterruptsOff() {
        if (was_set_) cpu_.sti();
    }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

  private:
    machine::Cpu& cpu_;
    bool was_set_;
};

}  // namespace

RADPas::RADPas(machine::Machine& machine, DelayProc delay)
    : machine_(machine),
      Delay(std::move(delay)),
      player_int_(machine.cpu.install([this](machine::Regs& regs) { PlayerInt(regs); })) {}

// ---- Chip access ----

namespace {

// The channel whose carrier level register this is, or -1.
int carrier_level_channel(std::uint8_t reg) {
    for (int channel = 0; channel < RADPas::kChannels; ++channel)
        if (reg == RADPas::ChannelOffs[channel] + 0x23) return channel;
    return -1;
}

}  // namespace

void RADPas::Adlib(std::uint8_t Register, std::uint8_t Value) {
    if (Register >= 0xB0 && Register < 0xB0 + kChannels && muted[Register - 0xB0]) Value &= ~0x20;
    if (listening_volume_ < 64 && carrier_level_channel(Register) >= 0) {
        const int loudness = (63 - (Value & 0x3F)) * listening_volume_ / 64;
        Value = static_cast<std::uint8_t>((Value & 0xC0) | (63 - loudness));
    }
    machine_.out8(AdlibPort, Register);
    for (int i = 0; i < 6; ++i) machine_.in8(AdlibPort);
    machine_.out8(AdlibPort + 1, Value);
    for (int i = 0; i < 22; ++i) machine_.in8(AdlibPort);
}

void RADPas::SetFM(std::uint8_t Register, std::uint8_t Value) {
    machine_.out8(AdlibPort, Register);
    for (int i = 0; i < 6; ++i) machine_.in8(AdlibPort);
    machine_.out8(AdlibPort + 1, Value);
    for (int i = 0; i < 35; ++i) machine_.in8(AdlibPort);
}

std::uint8_t RADPas::GetFMStatus() {
    return machine_.in8(AdlibPort);
}

void RADPas::ResetAdlib() {
    for (int reg = 0x20; reg <= 0xF5; ++reg)
        Adlib(static_cast<std::uint8_t>(reg), reg >= 0x43 && reg <= 0x54 ? 0x3F : 0x00);
}

void RADPas::AdlibTest() {
    SetFM(0x04, 0x60);  // mask both timers
    SetFM(0x04, 0x80);  // reset the flags
    const std::uint8_t first = GetFMStatus();
    SetFM(0x02, 0xFF);  // timer 1 overflows on its first step, 80 us on
    SetFM(0x04, 0x21);  // start timer 1
    Delay(80);
    const std::uint8_t second = GetFMStatus();
    SetFM(0x04, 0x60);
    SetFM(0x04, 0x80);
    ADLIBPreSENT = (first & 0xE0) == 0x00 && (second & 0xE0) == 0xC0;
    if (ADLIBPreSENT) ResetAdlib();
}

// ---- Volumes ----

void RADPas::SetVolume(std::uint8_t Channel, std::uint8_t Volume) {
    auto level = static_cast<std::uint16_t>(MasterVolume * Volume >> 6);
    if (level >= 64) level = 63;
    Old43[Channel] = static_cast<std::uint8_t>((Old43[Channel] & 0xC0) | (level ^ 0x3F));
    Adlib(static_cast<std::uint8_t>(ChannelOffs[Channel] + 0x23), Old43[Channel]);
}

void RADPas::SetOneMasterVolume(std::uint8_t Channel) {
    SetVolume(Channel, static_cast<std::uint8_t>(63 - (Old43[Channel] & 0x3F)));
}

void RADPas::SetMasterVolume() {
    for (int channel = kChannels - 1; channel >= 0; --channel) {
        // A tick between the select and data writes, or between reading Old43 and writing it
        // back, would split the write; the main program calls this while the tune plays.
        InterruptsOff whole(machine_.cpu);
        SetOneMasterVolume(static_cast<std::uint8_t>(channel));
    }
}

void RADPas::SetListeningVolume(std::uint8_t Volume) {
    listening_volume_ = std::min<std::uint8_t>(Volume, 64);
    for (std::uint8_t channel = 0; channel < kChannels; ++channel) {
        InterruptsOff whole(machine_.cpu);
        Adlib(static_cast<std::uint8_t>(ChannelOffs[channel] + 0x23), Old43[channel]);
    }
}

void RADPas::RADVolume(std::uint8_t Volume) {
    if (Volume > 64) return;
    MasterVolume = Volume;
    SetMasterVolume();
}

// ---- The timer ----

void RADPas::SetTimer(std::uint16_t Rate) {
    const auto divisor = static_cast<std::uint16_t>(kTimerClock / Rate);
    machine_.out8(kTimerControl, kTimerMode3);
    machine_.out8(kTimerCounter0, static_cast<std::uint8_t>(divisor));
    machine_.out8(kTimerCounter0, static_cast<std::uint8_t>(divisor >> 8));
    TimerSteps = divisor;
    TimerCnt = 0;
}

void RADPas::ResetTimer() {
    machine_.out8(kTimerControl, kTimerMode3);
    machine_.out8(kTimerCounter0, 0x00);
    machine_.out8(kTimerCounter0, 0x00);
}

void RADPas::PlayerInt(machine::Regs& regs) {
    TimerCnt = static_cast<std::uint16_t>(TimerCnt + TimerSteps);
    PlayMusic();
    if (RADInt50 && TimerCnt >= TimerSteps) {
        machine_.out8(kPicCommand, kEndOfInterrupt);
        return;
    }
    // The old handler runs as if the interrupt had come to it, and ends it itself.
    machine_.cpu.call(OldInt, regs);
}

void RADPas::InstallRADTimer() {
    if (RADTimer) return;
    AdlibTest();
    machine_.cpu.cli();
    OldInt = machine_.memory.read_far(kTimerVector);
    OldExitProc = std::move(machine_.runtime.exit_proc);
    machine_.runtime.exit_proc = [this] { NewExitProc(); };
    machine_.memory.write_far(kTimerVector, player_int_);
    RADTimer = true;
    RADInt50 = false;
    machine_.cpu.sti();
}

void RADPas::UninstallRADTimer() {
    if (!RADTimer) return;
    machine_.cpu.cli();
    machine_.memory.write_far(kTimerVector, OldInt);
    if (RADInt50) ResetTimer();
    machine_.cpu.sti();
    RADTimer = false;
}

void RADPas::NewExitProc() {
    machine_.runtime.exit_proc = std::move(OldExitProc);
    OldExitProc = nullptr;
    StopRAD();
    UninstallRADTimer();
}

void RADPas::StopRAD() {
    RADIsPlaying = false;
    ResetAdlib();
}

// ---- The start of a tune ----

std::uint8_t RADPas::PlayRADPtr(machine::FarPtr RADPointer) {
    if (!ADLIBPreSENT) return RADErrorAdlib;
    if (!RADTimer) return RADErrorTimer;
    StopRAD();
    Adlib(0x01, 0x20);  // wave select on
    Adlib(0x08, 0x00);
    Adlib(0xBD, 0x00);  // melodic mode
    RADSegment = RADPointer.segment;
    RADOffset = RADPointer.offset;

    const auto at = [this](std::uint16_t offset) {
        return static_cast<std::uint16_t>(RADOffset + offset);
    };
    if (TuneByte(at(0)) != 'R' || TuneByte(at(1)) != 'A' || TuneByte(at(2)) != 'D' ||
        TuneByte(at(3)) != ' ')
        return RADErrorInvalid;
    if (TuneByte(at(16)) != kVersion) return RADErrorVersion;
    const std::uint8_t flags = TuneByte(at(17));
    Speed = flags & kFlagsSpeed;

    SetTickRate(flags);
    std::uint16_t position = at(18);
    if (flags & kFlagsDescription) position = SkipDescription(position);
    position = IndexInstruments(position);
    OrderSize = TuneByte(position);
    OrderList = static_cast<std::uint16_t>(position + 1);
    PatternList = static_cast<std::uint16_t>(OrderList + OrderSize);
    PatternPos = OrderSize == 0 ? 0 : PatternStart(TuneByte(OrderList));
    OrderPos = 0;
    SpeedCnt = 0;
    Line = 0;
    passes = 0;
    RADIsPlaying = true;
    return RADErrorNone;
}

void RADPas::SetTickRate(std::uint8_t flags) {
    if (flags & kFlagsNormalRate) {
        if (RADInt50) {
            machine_.cpu.cli();
            RADInt50 = false;
            ResetTimer();
            machine_.cpu.sti();
        }
    } else if (!RADInt50) {
        machine_.cpu.cli();
        RADInt50 = true;
        SetTimer(kPlayerRate);
        machine_.cpu.sti();
    }
}

std::uint16_t RADPas::SkipDescription(std::uint16_t position) {
    for (std::uint32_t scanned = 0; scanned < kSegmentBytes && TuneByte(position) != 0; ++scanned)
        ++position;
    return static_cast<std::uint16_t>(position + 1);
}

std::uint16_t RADPas::IndexInstruments(std::uint16_t position) {
    InstPtrs.fill(0);
    for (std::uint32_t scanned = 0; scanned < kSegmentBytes; scanned += 1 + kInstrumentBytes) {
        const std::uint8_t number = TuneByte(position++);
        if (number == 0) break;
        if (number < InstPtrs.size()) InstPtrs[number] = position;
        position = static_cast<std::uint16_t>(position + kInstrumentBytes);
    }
    return position;
}

std::uint8_t RADPas::TuneByte(std::uint16_t position) {
    if (on_tune_read) on_tune_read(position);
    return machine_.memory.read8({RADSegment, position});
}

std::uint16_t RADPas::TuneWord(std::uint16_t position) {
    return static_cast<std::uint16_t>(TuneByte(position) |
                                      TuneByte(static_cast<std::uint16_t>(position + 1)) << 8);
}

std::uint16_t RADPas::PatternStart(std::uint8_t number) {
    if (number >= 32) return 0;
    const std::uint16_t offset = TuneWord(static_cast<std::uint16_t>(PatternList + 2 * number));
    return offset == 0 ? 0 : static_cast<std::uint16_t>(offset + RADOffset);
}

}  // namespace sound

// RADPas: the player of RAD version 1 tunes on the AdLib's FM chip, one tick of the tune per
// timer interrupt.
//
//   port  use
//   388h  FM register select; status (its reads are also the bus delay after a write)
//   389h  FM register data
//   43h   8253 control: 36h = counter 0, low then high byte, mode 3
//   40h   8253 counter 0: the divisor, 1193080 div rate (00h 00h = 65536, the BIOS's rate)
//   20h   8259 command: 20h = end of interrupt
//   vector 08h, read and written straight in the table at 0000h:0020h
//
// The tune stays where the caller put it and is read by 16-bit offsets in its segment. The
// timer handler chains to the handler it found whenever the running sum of its divisor wraps,
// so the BIOS clock keeps 18.2 ticks a second; the exit procedure puts vector 08h and the timer
// rate back however the program ends. The master volume's register writes from the main
// program run with interrupts off, each with its update of Old43.
//
// Choices where a tune leaves the format's ground (the checker refuses such tunes from files,
// and the engine stays bounded when it meets one all the same):
//   - a pitch below block 0 or above block 7 is held at the scale's ends (0 and 2751);
//   - a note 0, 13 or 14 with a note byte not 00h keys off and loads its instrument, as note 15
//     does, and strikes nothing: there is no F-number for it;
//   - instruments are forgotten when a tune starts, so a new tune never plays an old one's;
//   - a pattern number above 31 is an absent pattern, a channel above 8 an entry that does
//     nothing, a jump marker outside the list goes to position 0, a cycle of jump markers an
//     absent pattern, a line ends after 9 entries, and the scans of the header stop at 64 KiB.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "machine/memory.h"

namespace machine {
class Machine;
struct Regs;
}  // namespace machine

namespace sound {

// PlayRADPtr's results.
inline constexpr std::uint8_t RADErrorNone = 0;
inline constexpr std::uint8_t RADErrorAdlib = 1;    // no FM chip answered
inline constexpr std::uint8_t RADErrorTimer = 2;    // InstallRADTimer was not called
inline constexpr std::uint8_t RADErrorInvalid = 3;  // not "RAD "
inline constexpr std::uint8_t RADErrorVersion = 4;  // not version 10h

// Effect numbers, bits 0-3 of an entry's instrument and effect byte.
inline constexpr std::uint8_t cmPortamentoUp = 1;
inline constexpr std::uint8_t cmPortamentoDwn = 2;
inline constexpr std::uint8_t cmToneSlide = 3;
inline constexpr std::uint8_t cmToneVolSlide = 5;
inline constexpr std::uint8_t cmVolSlide = 10;
inline constexpr std::uint8_t cmSetVol = 12;
inline constexpr std::uint8_t cmJumpToLine = 13;
inline constexpr std::uint8_t cmSetSpeed = 15;

class RADPas {
  public:
    static constexpr int kChannels = 9;
    using Channels = std::array<std::uint8_t, kChannels>;
    // The wait AdlibTest gives the chip's timer, in milliseconds; the program supplies it.
    using DelayProc = std::function<void(std::uint16_t ms)>;

    // The linear pitch scale: pitch = block * FreqRange + F-number - FreqStart.
    static constexpr std::uint16_t FreqStart = 0x156;
    static constexpr std::uint16_t FreqEnd = 0x2AE;
    static constexpr std::uint16_t FreqRange = FreqEnd - FreqStart;
    static constexpr std::uint16_t kHighestPitch = 8 * FreqRange - 1;  // block 7, F-number 685
    // F-numbers of notes 1..12, C sharp up to C; entry 0 is no note.
    static constexpr std::array<std::uint16_t, 13> NoteFreq = {
        0, 0x16B, 0x181, 0x198, 0x1B0, 0x1CA, 0x1E5, 0x202, 0x220, 0x241, 0x263, 0x287, 0x2AE};
    // Each channel's modulator register in the 20h group; the carrier's is 3 above.
    static constexpr Channels ChannelOffs = {0x20, 0x21, 0x22, 0x28, 0x29, 0x2A, 0x30, 0x31, 0x32};

    RADPas(machine::Machine& machine, DelayProc Delay);

    // The unit's interface.
    void InstallRADTimer();
    std::uint8_t PlayRADPtr(machine::FarPtr RADPointer);
    void StopRAD();
    void RADVolume(std::uint8_t Volume);

    // Chip access and the master volume.
    void Adlib(std::uint8_t Register, std::uint8_t Value);
    void SetFM(std::uint8_t Register, std::uint8_t Value);
    std::uint8_t GetFMStatus();
    void ResetAdlib();
    void AdlibTest();
    void SetVolume(std::uint8_t Channel, std::uint8_t Volume);
    void SetOneMasterVolume(std::uint8_t Channel);
    void SetMasterVolume();

    // The timer and its handler.
    void SetTimer(std::uint16_t Rate);
    void ResetTimer();
    void PlayerInt(machine::Regs& regs);
    void UninstallRADTimer();
    void NewExitProc();
    machine::FarPtr player_int_address() const { return player_int_; }

    // The engine, one tick at a time.
    void PlayMusic();
    // One channel entry; a jump-to-line effect asks for the line it names.
    std::optional<std::uint8_t> PlayNote(std::uint8_t Channel, std::uint8_t Note,
                                         std::uint8_t InstEffect, std::uint8_t Param);
    void LoadInst(std::uint8_t Channel, std::uint8_t Inst);
    void UpdateNotes();
    bool NextPattern();
    std::uint16_t GetFreq(std::uint8_t Channel) const;
    void SetFreq(std::uint8_t Channel, std::uint16_t Pitch);

    std::uint16_t AdlibPort = 0x388;
    bool ADLIBPreSENT = false;
    std::uint8_t MasterVolume = 64;
    bool RADTimer = false;
    bool RADInt50 = false;
    std::uint16_t TimerSteps = 0;
    std::uint16_t TimerCnt = 0;
    machine::FarPtr OldInt{};
    std::function<void()> OldExitProc;

    std::uint16_t RADSegment = 0, RADOffset = 0;
    std::array<std::uint16_t, 32> InstPtrs{};  // 1..31; 0 = no such instrument
    std::uint16_t OrderSize = 0;
    std::uint16_t OrderList = 0;
    std::uint16_t OrderPos = 0;
    std::uint16_t PatternList = 0;
    std::uint16_t PatternPos = 0;  // the next line byte; 0 = no more lines in this pattern
    std::uint8_t Line = 0;
    std::uint8_t Speed = 0;
    std::uint8_t SpeedCnt = 0;
    bool RADIsPlaying = false;

    Channels Old43{}, OldA0{}, OldB0{};
    Channels PortSlide{}, VolSlide{}, ToneSlide{}, ToneSlideSpeed{};
    Channels ToneSlideFreqL{}, ToneSlideFreqH{};

    // Times the order list was played through: the order position went back to or before where
    // it was. For a display; the engine itself never looks at it.
    std::uint32_t passes = 0;
    // Channels kept silent: their key-on bit never reaches the chip. For listening to a tune's
    // parts; the engine's own state does not change.
    std::array<bool, kChannels> muted{};
    // Sees the position of every tune byte the player reads.
    std::function<void(std::uint16_t position)> on_tune_read;
    // For a display: told at the start of every tick the engine plays, and of every channel
    // entry as it is played (channel, note byte, instrument and effect byte, parameter).
    std::function<void()> on_tick;
    std::function<void(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t)> on_entry;
    // A listener's volume, 0..64: carrier levels are lowered on their way to the chip while
    // Old43 keeps the tune's own, so turning it up again gives back the tune's levels. Unlike the
    // master volume it never compounds on notes struck without an instrument.
    void SetListeningVolume(std::uint8_t Volume);
    std::uint8_t listening_volume() const { return listening_volume_; }

  private:
    // PlayRADPtr's steps 8 to 10: the timer's rate, the description, the instruments.
    void SetTickRate(std::uint8_t flags);
    std::uint16_t SkipDescription(std::uint16_t position);
    std::uint16_t IndexInstruments(std::uint16_t position);  // returns where the list ends
    std::uint8_t TuneByte(std::uint16_t position);
    std::uint16_t TuneWord(std::uint16_t position);
    // Where the data of pattern `number` lies, 0 for an absent one.
    std::uint16_t PatternStart(std::uint8_t number);
    // Reads one entry at `position`, leaving it after the entry.
    struct Entry {
        std::uint8_t channel, note, inst_effect, param;
    };
    Entry ReadEntry(std::uint16_t& position);
    void JumpToLine(std::uint8_t line);
    void StrikeNote(std::uint8_t Channel, std::uint8_t Note, std::uint8_t Octave);

    machine::Machine& machine_;
    DelayProc Delay;
    machine::FarPtr player_int_;
    std::uint8_t listening_volume_ = 64;
};

}  // namespace sound

// RADPas: the playback engine, run once per timer tick inside the player's interrupt handler.
#include <algorithm>

#include "sound/rad_pas.h"

namespace sound {

namespace {

constexpr int kLines = 64;
constexpr std::uint8_t kLastLine = 0x80, kLastEntry = 0x80;
constexpr std::uint8_t kKeyOn = 0x20;
constexpr std::uint8_t kVolumeSlideNone = 50;

std::int8_t as_signed(std::uint8_t value) {
    return static_cast<std::int8_t>(value);
}

bool has_frequency(std::uint8_t note) {
    return note >= 1 && note <= 12;
}

}  // namespace

RADPas::Entry RADPas::ReadEntry(std::uint16_t& position) {
    Entry entry{};
    entry.channel = TuneByte(position++);
    entry.note = TuneByte(position++);
    entry.inst_effect = TuneByte(position++);
    if (entry.inst_effect & 0x0F) entry.param = TuneByte(position++);
    return entry;
}

void RADPas::PlayMusic() {
    if (!RADIsPlaying) return;
    if (on_tick) on_tick();
    if (SpeedCnt != 0) {
        --SpeedCnt;
        UpdateNotes();
        return;
    }
    PortSlide.fill(0);
    VolSlide.fill(0);
    ToneSlide.fill(0);
    if (PatternPos != 0) {
        const std::uint8_t line_byte = TuneByte(PatternPos);
        if ((line_byte & 0x7F) == Line) {
            auto position = static_cast<std::uint16_t>(PatternPos + 1);
            // A line has one entry a channel; a stream without its end mark ends there all the
            // same.
            for (int entries = 0; entries < kChannels; ++entries) {
                const Entry e = ReadEntry(position);
                if (on_entry) on_entry(e.channel & 0x7F, e.note, e.inst_effect, e.param);
                if (const auto line = PlayNote(e.channel & 0x7F, e.note, e.inst_effect, e.param)) {
                    JumpToLine(*line);
                    return;
                }
                if (e.channel & kLastEntry) break;
            }
            PatternPos = line_byte & kLastLine ? 0 : position;
        }
    }
    SpeedCnt = static_cast<std::uint8_t>(Speed - 1);
    if (++Line == kLines) {
        Line = 0;
        NextPattern();
    }
    UpdateNotes();
}

void RADPas::JumpToLine(std::uint8_t line) {
    // One tick later than after an ordinary line.
    SpeedCnt = Speed;
    Line = line;
    if (NextPattern()) {
        std::uint16_t position = PatternPos;
        PatternPos = 0;
        for (int lines = 0; lines < kLines; ++lines) {
            const std::uint8_t line_byte = TuneByte(position);
            if ((line_byte & 0x7F) >= line) {
                PatternPos = position;
                break;
            }
            if (line_byte & kLastLine) break;
            ++position;
            for (int entries = 0; entries < kChannels; ++entries)
                if (ReadEntry(position).channel & kLastEntry) break;
        }
    }
    UpdateNotes();
}

bool RADPas::NextPattern() {
    const std::uint16_t was = OrderPos;
    if (++OrderPos >= OrderSize) OrderPos = 0;
    std::uint8_t entry = 0;
    // Markers lead on to other markers; more of them in a row than the list holds is a cycle.
    for (int jumps = 0;; ++jumps) {
        if (OrderSize == 0 || jumps > OrderSize) {
            PatternPos = 0;
            break;
        }
        entry = TuneByte(static_cast<std::uint16_t>(OrderList + OrderPos));
        if (!(entry & 0x80)) {
            PatternPos = PatternStart(entry);
            break;
        }
        OrderPos = entry & 0x7F;
        if (OrderPos >= OrderSize) OrderPos = 0;
    }
    if (OrderPos <= was) ++passes;
    return PatternPos != 0;
}

std::optional<std::uint8_t> RADPas::PlayNote(std::uint8_t Channel, std::uint8_t Note,
                                             std::uint8_t InstEffect, std::uint8_t Param) {
    if (Channel >= kChannels) return std::nullopt;
    const std::uint8_t effect = InstEffect & 0x0F;
    if (Note != 0) {
        const std::uint8_t note = Note & 0x0F, octave = (Note >> 4) & 0x07;
        if (effect == cmToneSlide) {
            if (has_frequency(note)) {
                const auto target =
                    static_cast<std::uint16_t>(octave * FreqRange + NoteFreq[note] - FreqStart);
                ToneSlideFreqL[Channel] = static_cast<std::uint8_t>(target);
                ToneSlideFreqH[Channel] = static_cast<std::uint8_t>(target >> 8);
                ToneSlide[Channel] = 1;
                if (Param != 0) ToneSlideSpeed[Channel] = Param;
            }
            return std::nullopt;
        }
        OldB0[Channel] &= ~kKeyOn;
        Adlib(static_cast<std::uint8_t>(0xB0 + Channel), OldB0[Channel]);
        const auto instrument = static_cast<std::uint8_t>((Note & 0x80) >> 3 | InstEffect >> 4);
        if (instrument != 0) LoadInst(Channel, instrument);
        if (has_frequency(note)) StrikeNote(Channel, note, octave);  // not key off (15)
    }
    switch (effect) {
        case cmPortamentoUp:
            PortSlide[Channel] = Param;
            break;
        case cmPortamentoDwn:
            PortSlide[Channel] = static_cast<std::uint8_t>(-Param);
            break;
        case cmToneSlide:
            if (Param != 0) ToneSlideSpeed[Channel] = Param;
            ToneSlide[Channel] = 1;
            break;
        case cmToneVolSlide:
        case cmVolSlide:
            VolSlide[Channel] = Param < kVolumeSlideNone
                                    ? Param
                                    : static_cast<std::uint8_t>(-(Param - kVolumeSlideNone));
            if (effect == cmToneVolSlide) ToneSlide[Channel] = 1;
            break;
        case cmSetVol:
            SetVolume(Channel, Param);
            break;
        case cmJumpToLine:
            if (Param < kLines) return Param;
            break;
        case cmSetSpeed:
            Speed = Param;
            break;
        default:
            break;
    }
    return std::nullopt;
}

void RADPas::StrikeNote(std::uint8_t Channel, std::uint8_t note, std::uint8_t octave) {
    SetOneMasterVolume(Channel);
    OldA0[Channel] = static_cast<std::uint8_t>(NoteFreq[note]);
    Adlib(static_cast<std::uint8_t>(0xA0 + Channel), OldA0[Channel]);
    OldB0[Channel] = static_cast<std::uint8_t>(kKeyOn | octave << 2 | NoteFreq[note] >> 8);
    Adlib(static_cast<std::uint8_t>(0xB0 + Channel), OldB0[Channel]);
}

void RADPas::LoadInst(std::uint8_t Channel, std::uint8_t Inst) {
    const std::uint16_t at = InstPtrs[Inst];
    if (at == 0) return;
    const auto b = [&](int n) { return TuneByte(static_cast<std::uint16_t>(at + n)); };
    const auto modulator = static_cast<std::uint8_t>(ChannelOffs[Channel] - 0x20);
    const auto carrier = static_cast<std::uint8_t>(modulator + 3);
    const auto reg = [](int group, std::uint8_t op) {
        return static_cast<std::uint8_t>(group + op);
    };
    Old43[Channel] = b(2);
    Adlib(reg(0x20, modulator), b(1));
    Adlib(reg(0x20, carrier), b(0));
    Adlib(reg(0x40, modulator), b(3));
    Adlib(reg(0x40, carrier), b(2));
    Adlib(reg(0x60, modulator), b(5));
    Adlib(reg(0x60, carrier), b(4));
    Adlib(reg(0x80, modulator), b(7));
    Adlib(reg(0x80, carrier), b(6));
    Adlib(reg(0xE0, modulator), b(10));
    Adlib(reg(0xE0, carrier), b(9));
    Adlib(static_cast<std::uint8_t>(0xC0 + Channel), b(8));
}

void RADPas::UpdateNotes() {
    for (std::uint8_t channel = 0; channel < kChannels; ++channel) {
        if (PortSlide[channel] != 0)
            SetFreq(channel,
                    static_cast<std::uint16_t>(GetFreq(channel) + as_signed(PortSlide[channel])));
        if (VolSlide[channel] != 0) {
            const int slide = as_signed(VolSlide[channel]);
            const int volume = 63 - (Old43[channel] & 0x3F) - slide;
            SetVolume(channel, static_cast<std::uint8_t>(std::clamp(volume, 0, 63)));
        }
        if (ToneSlide[channel] != 0) {
            auto pitch = GetFreq(channel);
            const auto target =
                static_cast<std::uint16_t>(ToneSlideFreqL[channel] | ToneSlideFreqH[channel] << 8);
            const auto step = static_cast<std::uint16_t>(as_signed(ToneSlideSpeed[channel]));
            bool arrived = pitch == target;
            if (pitch > target) {
                pitch = static_cast<std::uint16_t>(pitch - step);
                arrived = pitch <= target;
            } else if (pitch < target) {
                pitch = static_cast<std::uint16_t>(pitch + step);
                arrived = pitch >= target;
            }
            if (arrived) {
                pitch = target;
                ToneSlide[channel] = 0;
            }
            SetFreq(channel, pitch);
        }
    }
}

std::uint16_t RADPas::GetFreq(std::uint8_t Channel) const {
    const int block = (OldB0[Channel] >> 2) & 0x07;
    const int fnumber = OldA0[Channel] + 256 * (OldB0[Channel] & 0x03);
    return static_cast<std::uint16_t>(block * FreqRange + fnumber - FreqStart);
}

void RADPas::SetFreq(std::uint8_t Channel, std::uint16_t Pitch) {
    // Pitches that left the scale (a slide past either end, or from a channel that never played,
    // whose 0 F-number lies below it) are held at its ends, so the block stays in its 3 bits.
    const auto held = static_cast<std::uint16_t>(
        std::clamp<int>(static_cast<std::int16_t>(Pitch), 0, kHighestPitch));
    const auto block = static_cast<std::uint16_t>(held / FreqRange);
    const auto fnumber = static_cast<std::uint16_t>(held % FreqRange + FreqStart);
    OldB0[Channel] = static_cast<std::uint8_t>((OldB0[Channel] & 0xE0) | block << 2 | fnumber >> 8);
    Adlib(static_cast<std::uint8_t>(0xB0 + Channel), OldB0[Channel]);
    OldA0[Channel] = static_cast<std::uint8_t>(fnumber);
    Adlib(static_cast<std::uint8_t>(0xA0 + Channel), OldA0[Channel]);
}

}  // namespace sound

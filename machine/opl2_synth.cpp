#include "machine/opl2_synth.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace machine {

namespace {

// ---- Tables -------------------------------------------------------------------------------------

// Attenuation of the rising quarter sine, in log units (1/256 octave):
// round(-log2(sin((x + 0.5) * pi / 512)) * 256), x = 0..255 (the chip's log-sine ROM).
// Exponent ROM, complemented index and hidden bit folded in, times 2:
// (1024 + round((2^((255 - x) / 256) - 1) * 1024)) * 2, so value(A) = kExp[A & 255] >> (A >> 8).
struct Roms {
    std::array<std::uint16_t, 256> log_sine{};
    std::array<std::uint16_t, 256> exp{};
};

Roms make_roms() {
    Roms r;
    for (int x = 0; x < 256; ++x) {
        const double s = std::sin((x + 0.5) * M_PI / 512.0);
        r.log_sine[x] = static_cast<std::uint16_t>(std::lround(-std::log2(s) * 256.0));
        const int e = static_cast<int>(std::lround((std::exp2((255 - x) / 256.0) - 1.0) * 1024.0));
        r.exp[x] = static_cast<std::uint16_t>((1024 + e) * 2);
    }
    return r;
}

const Roms kRoms = make_roms();

// Attenuation that makes the output exactly zero whatever the envelope adds (>= 3072 log units).
constexpr std::uint16_t kSilent = 0x0FFF;
constexpr std::uint16_t kNegative = 0x8000;

// The four waveforms over a 10-bit phase: log-sine attenuation, kNegative for the negative half,
// kSilent where the waveform is zero.
struct Waves {
    std::array<std::array<std::uint16_t, 1024>, 4> table{};
};

Waves make_waves() {
    Waves w;
    for (int p = 0; p < 1024; ++p) {
        const bool falling_quarter = p & 0x100;
        const bool second_half = p & 0x200;
        const std::uint16_t mirrored =
            kRoms.log_sine[falling_quarter ? 255 - (p & 0xFF) : p & 0xFF];
        w.table[0][p] = mirrored | (second_half ? kNegative : 0);              // sine
        w.table[1][p] = second_half ? kSilent : mirrored;                      // half-sine
        w.table[2][p] = mirrored;                                              // absolute sine
        w.table[3][p] = falling_quarter ? kSilent : kRoms.log_sine[p & 0xFF];  // quarter pulses
    }
    return w;
}

const Waves kWaves = make_waves();

// Twice the frequency multiplier, by MULT code (note the 1/2 and the repeats at 10, 12, 15).
constexpr std::array<int, 16> kMultiplierTimes2 = {1,  2,  4,  6,  8,  10, 12, 14,
                                                   16, 18, 20, 20, 24, 24, 30, 30};

// Key-scale level base by the top 4 F-number bits; the 6 dB/octave attenuation is
// K(B, F) = max(0, 4 * k[F >> 6] - 32 * (8 - B)) EG units.
constexpr std::array<int, 16> kKeyScaleBase = {0,  32, 40, 45, 48, 51, 53, 55,
                                               56, 58, 59, 60, 61, 62, 63, 64};
// Right shift of K by KSL field: 00 none (shift it away), 01 3 dB/oct, 10 1.5 dB/oct, 11 6 dB/oct.
constexpr std::array<int, 4> kKeyScaleShift = {31, 1, 2, 0};

// Envelope step sizes, by (EG tick?, C mod 4, trailing zeros of C up to 13, effective rate).
// Rates 0-3 occur only with a rate register of 0 and never step. Below r_hi 12 a rate steps by one
// on EG ticks whose counter has 11 - r_hi trailing zeros, plus 12 - r_hi if r_lo bit 1 and
// 13 - r_hi if r_lo bit 0; from r_hi 12 up it steps every sample, (r_hi - 12) + pattern, at most 3.
// One more column, kMoveRate, is due on every sample: it stands for an envelope whose next move is
// a change of phase rather than a step.
constexpr int kMoveRate = 64;

struct EgStepTable {
    std::uint8_t size[2][4][14][65] = {};
};

int eg_step_size(int rate, bool tick, int c_mod4, int zeros) {
    static constexpr int kPattern[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};
    if (rate < 4) return 0;
    const int hi = rate >> 2, lo = rate & 3;
    if (hi < 12) {
        if (!tick) return 0;
        const int d = zeros + hi - 11;
        return (d == 0 || (d == 1 && (lo & 2)) || (d == 2 && (lo & 1))) ? 1 : 0;
    }
    const int s = std::min(3, hi - 12 + kPattern[lo][c_mod4]);
    return s ? s : (tick ? 1 : 0);
}

EgStepTable make_eg_steps() {
    EgStepTable t;
    for (int tick = 0; tick < 2; ++tick)
        for (int c = 0; c < 4; ++c)
            for (int z = 0; z < 14; ++z)
                for (int r = 0; r <= kMoveRate; ++r)
                    t.size[tick][c][z][r] =
                        r == kMoveRate ? 1 : static_cast<std::uint8_t>(eg_step_size(r, tick, c, z));
    return t;
}

const EgStepTable kEgSteps = make_eg_steps();

// Operator slot offset (00h-15h) -> operator index (2 * channel + 0 modulator / 1 carrier), -1
// none.
constexpr int slot_to_operator(int slot) {
    const int group = slot >> 3, within = slot & 7;
    if (group > 2 || within > 5) return -1;
    const int channel = group * 3 + within % 3;
    return 2 * channel + (within >= 3 ? 1 : 0);
}

// The rhythm section's noise: a 23-bit shift register, bit 0 XOR bit 14 shifted in at the top,
// seeded with 1 and moved on one step per operator slot the chip works through: 36 a sample, as
// the die-level measurements show (the 18 of the second register bank too), with the hi-hat and
// the snare drum at slots 13 and 16 of them. `steps` up to 9 at once: the bits that come in then
// depend only on bits that were there before.
constexpr int kNoiseStepsPerSample = 36;
constexpr int kHiHatSlotIndex = 13;
constexpr int kSnareSlotIndex = 16;

constexpr std::uint32_t noise_steps(std::uint32_t noise, int steps) {
    const std::uint32_t in = (noise ^ (noise >> 14)) & ((1u << steps) - 1);
    return (noise >> steps) | (in << (23 - steps));
}

// The mix of hi-hat and top cymbal phase bits that both voices' phases are made of.
int phase_bit_mix(int hh_phase, int tc_phase) {
    return (((hh_phase >> 2) ^ (hh_phase >> 7)) | ((hh_phase >> 3) ^ (tc_phase >> 5)) |
            ((tc_phase >> 3) ^ (tc_phase >> 5))) &
           1;
}

constexpr int kSilenceThreshold = 504;  // outside attack, a level this high is cut to 511
constexpr int kMaxLevel = 511;

int clip16(int v) {
    return std::clamp(v, -32768, 32767);
}

}  // namespace

// ---- Registers ----------------------------------------------------------------------------------

Opl2Synth::Opl2Synth() {
    for (int ch = 0; ch < kChannels; ++ch) {
        channels_[ch].modulator = &ops_[2 * ch];
        channels_[ch].carrier = &ops_[2 * ch + 1];
        channel_of_[2 * ch] = channel_of_[2 * ch + 1] = &channels_[ch];
    }
    for (Operator& op : ops_) op.wave = kWaves.table[0].data();
    eg_steps_ = kEgSteps.size[0][0][0];
}

bool Opl2Synth::decodes(std::uint8_t reg) {
    if (reg == 0x01 || (reg >= 0x02 && reg <= 0x04) || reg == 0x08 || reg == 0xBD) return true;
    if ((reg >= 0x20 && reg <= 0x95) || reg >= 0xE0) return slot_to_operator(reg & 0x1F) >= 0;
    if ((reg >= 0xA0 && reg <= 0xA8) || (reg >= 0xB0 && reg <= 0xB8) ||
        (reg >= 0xC0 && reg <= 0xC8))
        return true;
    return false;
}

void Opl2Synth::write(std::uint8_t reg, std::uint8_t value) {
    if (!decodes(reg) || (reg >= 0x02 && reg <= 0x04)) return;
    // Quirk (wave-select enable): while 01h bit 5 is clear, E0h-F5h writes are suppressed, and the
    // waveforms already chosen stay in use.
    if (reg >= 0xE0 && !wave_select_enabled()) return;
    regs_[reg] = value;

    if (reg == 0x08) {
        for (Channel& ch : channels_) update_channel(ch);  // NOTE-SEL moves the key-scale number
    } else if (reg == 0xBD) {
        write_rhythm(value);
        for (Channel& ch : channels_) update_channel(ch);  // vibrato depth
    } else if (reg >= 0x20 && reg < 0xA0) {
        write_operator(reg & 0x1F, reg & 0xE0, value);
    } else if (reg >= 0xE0) {
        write_operator(reg & 0x1F, 0xE0, value);
    } else if (reg >= 0xA0 && reg <= 0xC8) {
        Channel& ch = channels_[reg & 0x0F];
        switch (reg & 0xF0) {
            case 0xA0:
                ch.rA0 = value;
                break;
            case 0xB0:
                ch.rB0 = value;
                set_key(*ch.modulator, kKeyChannel, ch.key_on());
                set_key(*ch.carrier, kKeyChannel, ch.key_on());
                break;
            default:
                ch.rC0 = value;
                break;
        }
        update_channel(ch);
    }
}

void Opl2Synth::write_operator(int slot, std::uint8_t group, std::uint8_t value) {
    Operator& op = ops_[slot_to_operator(slot)];
    switch (group) {
        case 0x20:
            op.r20 = value;
            break;
        case 0x40:
            op.r40 = value;
            break;
        case 0x60:
            op.r60 = value;
            break;
        case 0x80:
            op.r80 = value;
            break;
        default:
            op.rE0 = value;
            op.wave = kWaves.table[value & 3].data();
            return;
    }
    update_operator(op, *channel_of_[&op - ops_.data()]);
}

void Opl2Synth::write_rhythm(std::uint8_t value) {
    const bool on = value & 0x20;
    // Bass drum: both operators of channel 6; hi-hat, tom-tom: modulators of 7, 8; snare drum,
    // top cymbal: carriers of 7, 8.
    set_key(ops_[12], kKeyRhythm, on && (value & 0x10));
    set_key(ops_[13], kKeyRhythm, on && (value & 0x10));
    set_key(ops_[14], kKeyRhythm, on && (value & 0x01));
    set_key(ops_[15], kKeyRhythm, on && (value & 0x08));
    set_key(ops_[16], kKeyRhythm, on && (value & 0x04));
    set_key(ops_[17], kKeyRhythm, on && (value & 0x02));
}

int Opl2Synth::key_scale_number(const Channel& ch) const {
    const int fnum_bit = note_select() ? (ch.fnum() >> 8) & 1 : (ch.fnum() >> 9) & 1;
    return 2 * ch.block() + fnum_bit;
}

void Opl2Synth::update_channel(Channel& ch) {
    update_operator(*ch.modulator, ch);
    update_operator(*ch.carrier, ch);
}

void Opl2Synth::update_operator(Operator& op, const Channel& ch) {
    const int k = 4 * kKeyScaleBase[ch.fnum() >> 6] - 32 * (8 - ch.block());
    const int key_scale = std::max(0, k) >> kKeyScaleShift[op.key_scale_level()];
    op.base_level = static_cast<std::uint16_t>(4 * op.total_level() + key_scale);
    update_increment(op, ch, vibrato_position_);
    settle(op);
}

void Opl2Synth::update_increment(Operator& op, const Channel& ch, int vibrato_step) {
    int fnum = ch.fnum();
    if (op.vibrato()) {
        // F-number offset of the vibrato LFO: 0, +t/2, +t, +t/2, 0, -t/2, -t, -t/2 with t = F >> 7
        // at 14 cents, each halved at 7 cents.
        const int shift = (deep_vibrato() ? 0 : 1) + (vibrato_step & 1);
        const int offset = (vibrato_step & 3) ? (fnum >> 7) >> shift : 0;
        fnum += vibrato_step >= 4 ? -offset : offset;
    }
    const std::uint32_t base = (static_cast<std::uint32_t>(fnum) << ch.block()) >> 1;
    op.increment = (base * kMultiplierTimes2[op.multiplier_code()]) >> 1;
}

std::uint8_t Opl2Synth::effective_rate(const Operator& op, EnvelopeState state) const {
    int r = 0;
    switch (state) {
        case EnvelopeState::Attack:
            r = op.attack_rate();
            break;
        case EnvelopeState::Decay:
            r = op.decay_rate();
            break;
        case EnvelopeState::Sustain:
            r = op.sustained() ? 0 : op.release_rate();
            break;
        case EnvelopeState::Release:
            r = op.release_rate();
            break;
    }
    if (r == 0) return 0;
    const int ksn = key_scale_number(*channel_of_[&op - ops_.data()]);
    return static_cast<std::uint8_t>(std::min(63, 4 * r + (op.key_scale_rate() ? ksn : ksn >> 2)));
}

bool Opl2Synth::reached_sustain(const Operator& op) {
    // SL 15 means 93 dB: the decay ends at level 496.
    const int sustain = op.sustain_level() == 15 ? 31 : op.sustain_level();
    return (op.level >> 4) == sustain;
}

// The envelope makes one move a sample: a step of its level, or a change of phase. A change that
// is due (a key edge, full level reached in the attack, the sustain level reached in the decay)
// takes the next sample instead of a step.
void Opl2Synth::settle(Operator& op) {
    const bool key_edge = op.key_seen == (op.state == EnvelopeState::Release);
    const bool done = (op.state == EnvelopeState::Attack && op.level == 0) ||
                      (op.state == EnvelopeState::Decay && reached_sustain(op));
    op.rate = key_edge || done ? kMoveRate : effective_rate(op, op.state);
}

void Opl2Synth::move(Operator& op) {
    if (op.key_seen && op.state == EnvelopeState::Release) {
        op.state = EnvelopeState::Attack;
        if (effective_rate(op, EnvelopeState::Attack) >= 60) op.level = 0;  // instant attack
    } else if (!op.key_seen) {
        op.state = EnvelopeState::Release;
    } else if (op.state == EnvelopeState::Attack) {
        op.state = EnvelopeState::Decay;
    } else {
        op.state = EnvelopeState::Sustain;
    }
    settle(op);
}

void Opl2Synth::set_key(Operator& op, std::uint8_t source, bool on) {
    op.key = on ? (op.key | source) : (op.key & ~source);
}

void Opl2Synth::sample_keys() {
    // The chip looks at the key bits once a sample, so only their state at a sample makes an edge:
    // a key-off and a key-on written before the same sample do not strike the note again. A key-on
    // restarts the phase at once, the envelope on its move of this sample (so a note re-struck at
    // full level has nothing left to attack, and goes on from the sample after).
    for (Operator& op : ops_) {
        const bool on = op.key != 0;
        if (on == op.key_seen) continue;
        op.key_seen = on;
        if (on) op.phase = 0;
        settle(op);
    }
}

// ---- Samples ------------------------------------------------------------------------------------

void Opl2Synth::advance_lfos() {
    // Tremolo: a triangle 0..105..0 over 210 positions of 64 samples; vibrato: 8 positions of 1024.
    if ((sample_count_ & 63) == 0 && sample_count_) {
        tremolo_position_ = tremolo_position_ == 209 ? 0 : tremolo_position_ + 1;
    }
    const int v = tremolo_position_ < 105 ? tremolo_position_ : 210 - tremolo_position_;
    tremolo_level_ = deep_tremolo() ? v >> 2 : v >> 4;
    if ((sample_count_ & 1023) == 0 && sample_count_) {
        vibrato_position_ = (vibrato_position_ + 1) & 7;
        for (int i = 0; i < kOperators; ++i)
            if (ops_[i].vibrato()) update_increment(ops_[i], *channel_of_[i], vibrato_position_);
    }
    // The envelope counter counts on every second sample (the EG ticks).
    const bool tick = sample_count_ & 1;
    if (tick) ++eg_counter_;
    const int zeros = eg_counter_ ? std::min(13, std::countr_zero(eg_counter_)) : 13;
    eg_steps_ = kEgSteps.size[tick][eg_counter_ & 3][zeros];
}

void Opl2Synth::step_envelope(Operator& op, int step) {
    if (op.rate == kMoveRate) {
        move(op);
    } else if (op.state == EnvelopeState::Attack) {
        if (op.rate >= 60) {
            op.level = 0;
        } else {
            const int shift = 4 - step;  // the level shrinks by about L/8, L/4 or L/2
            op.level = static_cast<std::uint16_t>(op.level - ((op.level + (1 << shift)) >> shift));
        }
        if (op.level == 0) op.rate = kMoveRate;
    } else {
        int level = op.level + (1 << (step - 1));
        if (level >= kSilenceThreshold) level = kMaxLevel;
        op.level = static_cast<std::uint16_t>(level);
        if (op.state == EnvelopeState::Decay && reached_sustain(op)) op.rate = kMoveRate;
    }
}

// Inlined: these run 18 times a sample.
[[gnu::always_inline]] inline int Opl2Synth::envelope_attenuation(const Operator& op) const {
    const int total = op.level + op.base_level + (op.tremolo() ? tremolo_level_ : 0);
    return std::min(total, kMaxLevel) << 3;  // in log units
}

[[gnu::always_inline]] inline int Opl2Synth::operator_sample(const Operator& op, int phase,
                                                             int modulation) const {
    const std::uint16_t entry = op.wave[(phase + modulation) & 1023];
    const int attenuation = (entry & 0x7FFF) + envelope_attenuation(op);
    const int value = kRoms.exp[attenuation & 0xFF] >> (attenuation >> 8);
    // The negative half is the bit inverse, one more than the positive (-4085 at the peak), but
    // silence stays exactly 0.
    return (entry & kNegative) && value ? ~value : value;
}

[[gnu::always_inline]] inline int Opl2Synth::melodic_channel(Channel& ch) {
    Operator& mod = *ch.modulator;
    Operator& car = *ch.carrier;
    const int feedback = ch.feedback() ? (mod.out + mod.out_before) >> (9 - ch.feedback()) : 0;
    // The carrier hears the modulator of the previous sample.
    const int previous = mod.out;
    mod.out_before = mod.out;
    mod.out = operator_sample(mod, mod.phase >> 9, feedback);
    car.out_before = car.out;
    car.out = operator_sample(car, car.phase >> 9, ch.additive() ? 0 : previous);
    return ch.additive() ? mod.out + car.out : car.out;
}

int Opl2Synth::rhythm_channels() {
    // Channel 6 is the bass drum (its carrier, FM or not as CNT says); the other four voices take
    // no modulation, and hi-hat, snare drum and top cymbal replace their phase by a mix of the
    // hi-hat's and top cymbal's phase bits and the noise. Each voice is counted twice.
    Channel& bd = channels_[6];
    melodic_channel(bd);
    const int bass_drum = bd.carrier->out;

    Operator& hh = ops_[14];
    Operator& sd = ops_[15];
    Operator& tom = ops_[16];
    Operator& tc = ops_[17];
    const int hh_phase = hh.phase >> 9, tc_phase = tc.phase >> 9;
    // Quirk (slot order): the chip works through the operator slots in the order of their
    // offsets, so the hi-hat (11h) meets the top cymbal (15h) as it was a sample ago, and the
    // noise has moved on between the hi-hat and the snare drum (14h).
    const int hh_mix = phase_bit_mix(hh_phase, cymbal_phase_before_);
    const int tc_mix = phase_bit_mix(hh_phase, tc_phase);
    const std::uint32_t noise_at_hh = noise_steps(noise_steps(noise_, 9), kHiHatSlotIndex - 9);
    const std::uint32_t noise_at_sd = noise_steps(noise_at_hh, kSnareSlotIndex - kHiHatSlotIndex);
    const int hh_noise = noise_at_hh & 1, sd_noise = noise_at_sd & 1;
    const int hh_bit8 = (hh_phase >> 8) & 1;
    for (Operator* op : {&hh, &sd, &tom, &tc}) op->out_before = op->out;
    hh.out = operator_sample(hh, (hh_mix << 9) | ((hh_mix ^ hh_noise) ? 0xD0 : 0x34), 0);
    sd.out = operator_sample(sd, (hh_bit8 << 9) | ((hh_bit8 ^ sd_noise) << 8), 0);
    tom.out = operator_sample(tom, tom.phase >> 9, 0);
    tc.out = operator_sample(tc, (tc_mix << 9) | 0x80, 0);
    return 2 * (bass_drum + hh.out + sd.out + tom.out + tc.out);
}

void Opl2Synth::advance_phases() {
    cymbal_phase_before_ = ops_[17].phase >> 9;
    for (Operator& op : ops_) op.phase = (op.phase + op.increment) & 0x7FFFF;
    for (int i = 0; i < kNoiseStepsPerSample / 9; ++i) noise_ = noise_steps(noise_, 9);
}

void Opl2Synth::generate(std::int16_t* out, std::size_t count) {
    if (count) sample_keys();  // writes come between calls: only the first sample sees new keys
    for (std::size_t i = 0; i < count; ++i) {
        advance_lfos();
        // Each operator sounds at the level its envelope had when the sample began.
        int sum = 0;
        const int melodic = rhythm_mode() ? 6 : kChannels;
        for (int ch = 0; ch < melodic; ++ch) sum += melodic_channel(channels_[ch]);
        if (melodic < kChannels) sum += rhythm_channels();
        for (Operator& op : ops_)
            if (const int step = eg_steps_[op.rate]) step_envelope(op, step);
        advance_phases();
        ++sample_count_;
        out[i] = static_cast<std::int16_t>(clip16(sum));
    }
}

int Opl2Synth::envelope_level(int slot) const {
    return ops_[slot_to_operator(slot)].level;
}

}  // namespace machine

#include "machine/soundblaster.h"

#include "machine/dma8237.h"
#include "machine/pic8259.h"

namespace machine {

namespace {

enum PortOffset : std::uint16_t {
    kReset = 0x06,
    kReadData = 0x0A,
    kWriteCommand = 0x0C,
    kReadStatus = 0x0E,
};

// The status ports' unused bits read as ones.
constexpr std::uint8_t kStatusBit = 0x80;
constexpr std::uint8_t kStatusIdle = 0x7F;

enum Command : std::uint8_t {
    kSetTimeConstant = 0x40,
    kRecord8SingleCycle = 0x24,
    kHaltDma = 0xD0,
    kSpeakerOn = 0xD1,
    kSpeakerOff = 0xD3,
};

int parameter_count(std::uint8_t command) {
    switch (command) {
        case kSetTimeConstant:
            return 1;
        case kRecord8SingleCycle:
            return 2;
        default:
            return 0;
    }
}

}  // namespace

SoundBlaster::SoundBlaster(Scheduler& scheduler, Pic8259& pic, Dma8237& dma)
    : scheduler_(scheduler),
      pic_(pic),
      dma_(dma),
      reset_answer_event_(scheduler, [this] { answer_reset(); }),
      sample_event_(scheduler, [this] { take_sample(); }) {}

std::uint8_t SoundBlaster::in8(std::uint16_t port) {
    switch (port - kBasePort) {
        case kReadData:
            // The data latch keeps its byte: reading again without news gives it once more.
            data_waiting_ = false;
            return data_;
        case kWriteCommand:
            return ready_ && !held_in_reset_ ? kStatusIdle : kStatusIdle | kStatusBit;
        case kReadStatus:
            irq_raised_ = false;
            return data_waiting_ ? kStatusIdle | kStatusBit : kStatusIdle;
        default:
            return 0xFF;
    }
}

void SoundBlaster::out8(std::uint16_t port, std::uint8_t value) {
    switch (port - kBasePort) {
        case kReset:
            write_reset(value);
            break;
        case kWriteCommand:
            write_command_byte(value);
            break;
        default:
            break;
    }
}

void SoundBlaster::write_reset(std::uint8_t value) {
    const bool hold = value & 1;
    if (hold) {
        held_in_reset_ = true;
        ready_ = false;
        data_waiting_ = false;
        irq_raised_ = false;
        parameters_missing_ = 0;
        stop_recording();
        reset_answer_event_.cancel();
    } else if (held_in_reset_) {
        held_in_reset_ = false;
        reset_answer_event_.schedule(scheduler_.now() + kResetAnswerDelayPs);
    }
}

void SoundBlaster::answer_reset() {
    data_ = kResetAnswer;
    data_waiting_ = true;
    ready_ = true;
}

void SoundBlaster::write_command_byte(std::uint8_t value) {
    if (!ready_ || held_in_reset_) return;  // a DSP that has not come up takes nothing
    if (parameters_missing_ > 0) {
        parameters_[parameter_count(command_) - parameters_missing_] = value;
        if (--parameters_missing_ == 0) execute(command_);
        return;
    }
    command_ = value;
    parameters_missing_ = parameter_count(value);
    if (parameters_missing_ == 0) execute(value);
}

void SoundBlaster::execute(std::uint8_t command) {
    switch (command) {
        case kSetTimeConstant:
            time_constant_ = parameters_[0];
            break;
        case kRecord8SingleCycle:
            start_recording((parameters_[0] | (std::uint32_t{parameters_[1]} << 8)) + 1);
            break;
        case kHaltDma:
            stop_recording();
            break;
        case kSpeakerOn:
            speaker_on_ = true;
            break;
        case kSpeakerOff:
            speaker_on_ = false;
            break;
        default:
            break;
    }
}

void SoundBlaster::start_recording(std::uint32_t length) {
    recording_ = true;
    recording_rate_ = sample_rate();
    recording_start_ps_ = scheduler_.now();
    length_ = length;
    samples_taken_ = 0;
    bytes_transferred_ = 0;
    schedule_sample();
}

void SoundBlaster::stop_recording() {
    recording_ = false;
    sample_event_.cancel();
}

void SoundBlaster::schedule_sample() {
    sample_event_.schedule(recording_start_ps_ + ticks_to_ps(samples_taken_ + 1,
                                                             recording_rate_.num,
                                                             recording_rate_.den));
}

void SoundBlaster::take_sample() {
    const std::uint8_t sample =
        line_in_ ? line_in_->sample_at(scheduler_.now(), recording_rate_) : kSilence;
    ++samples_taken_;
    if (dma_.request(kDmaChannel, sample).acknowledged) ++bytes_transferred_;
    if (bytes_transferred_ < length_) {
        schedule_sample();
        return;
    }
    recording_ = false;
    // Edge-triggered: a line still raised from an unacknowledged block gives no new edge.
    if (!irq_raised_) pic_.raise(kIrqLine);
    irq_raised_ = true;
}

}  // namespace machine

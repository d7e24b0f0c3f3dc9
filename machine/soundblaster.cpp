#include "machine/soundblaster.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <span>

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
      block_end_event_(scheduler, [this] { end_block(); }),
      samples_(scheduler, [this] { catch_up(); }) {
    dma_.connect(*this);
}

std::uint8_t SoundBlaster::in8(std::uint16_t port) {
    catch_up();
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
    catch_up();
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
    samples_.set_due(sample_time(1));
    schedule_block_events();
}

void SoundBlaster::stop_recording() {
    recording_ = false;
    samples_.set_due(kNever);
    schedule_block_events();
}

void SoundBlaster::catch_up() {
    if (recording_) take_samples_until(samples_due());
}

std::uint64_t SoundBlaster::samples_due() const {
    const TimePs now = scheduler_.now();
    if (now <= recording_start_ps_) return 0;
    // The one due now only once the scheduler is past the place of the card's events.
    const TimePs elapsed = now - recording_start_ps_ - (scheduler_.past(block_end_event_) ? 0 : 1);
    return ps_to_ticks(elapsed, recording_rate_.num, recording_rate_.den);
}

void SoundBlaster::take_samples_until(std::uint64_t last) {
    if (last <= samples_taken_) return;
    std::array<TimePs, kRunSamples> times;
    std::array<std::uint8_t, kRunSamples> samples;
    while (samples_taken_ < last) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(last - samples_taken_, kRunSamples));
        const std::span<std::uint8_t> run(samples.data(), count);
        if (line_in_) {
            TickTimes clock(samples_taken_ + 1, recording_rate_.num, recording_rate_.den);
            for (std::size_t i = 0; i < count; ++i, clock.step())
                times[i] = recording_start_ps_ + clock.time();
            line_in_->samples_at(std::span(times.data(), count), recording_rate_, run);
        } else {
            std::fill(run.begin(), run.end(), kSilence);
        }
        samples_taken_ += count;
        bytes_transferred_ += static_cast<std::uint32_t>(dma_.request_bytes(kDmaChannel, run));
    }
    assert(bytes_transferred_ <= length_);
    samples_.set_due(sample_time(samples_taken_ + 1));
}

void SoundBlaster::schedule_block_events() {
    // The block ends with its last byte, if the channel takes all the bytes left; one it masks
    // before loses the samples after and ends only once reprogrammed.
    const std::uint64_t bytes_left = length_ - bytes_transferred_;
    if (recording_ && dma_.transfers_until_masked(kDmaChannel) >= bytes_left) {
        block_end_event_.schedule(sample_time(samples_taken_ + bytes_left));
    } else {
        block_end_event_.cancel();
    }
}

void SoundBlaster::end_block() {
    catch_up();
    assert(bytes_transferred_ == length_);
    recording_ = false;
    samples_.set_due(kNever);
    // Edge-triggered: a line still raised from an unacknowledged block gives no new edge.
    if (!irq_raised_) pic_.raise(kIrqLine);
    irq_raised_ = true;
}

}  // namespace machine

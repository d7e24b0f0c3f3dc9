// The Sound Blaster's digital sound processor (DSP), as the programs drive it to record.
//
//   port    write                               read
//   base+6  reset: 1 holds the DSP, 0 releases   FFh
//   base+A  -                                    data: the waiting byte, or the last one again
//   base+C  command or parameter byte            write status: bit 7 set = busy
//   base+E  -                                    read status: bit 7 set = a byte is waiting;
//                                                also acknowledges the 8-bit DMA interrupt
//
//   command  parameters            action
//   40h      time constant tc      sample rate 1 000 000 / (256 - tc) Hz
//   24h      length-1 low, high    8-bit single-cycle recording through DMA
//   D0h      -                     halt the DMA operation
//   D1h/D3h  -                     speaker on / off
//
// Released from reset, the DSP puts AAh in its read buffer 20 us later; it is busy until then.
// Recording takes sample n (from 0) one sample period after sample n-1, the first one period
// after the last length byte, every time computed from that start; each sample is offered to the
// DMA channel at once. After `length` bytes the card raises its interrupt line and stops. The
// line stays raised until base+E is read, so a block that ends before the previous one was
// acknowledged gives no new interrupt.
//
// Only the block's end is an event. The samples before it are taken in runs whenever they could
// be seen (before an event fires, before the program or a handler gets control, before a port of
// the card's or the DMA controller's answers), each as it would have been at its own time. So a
// halt sleeps through them, as a processor sleeps through DMA cycles; and since the display's
// retrace is an event 70 times a second, they never lag by more than what the line-out keeps for
// the loopback.
//
// Not modelled: commands other than those above (playback, D4h continue, version, speaker
// status, high-speed and auto-initialised modes), the DSP's busy time after a byte, the mixer,
// the FM ports. A sample that finds the DMA channel masked is lost; the block then ends only once
// `length` bytes have been transferred.
#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/dma8237.h"
#include "machine/io_bus.h"
#include "machine/line_in.h"
#include "machine/scheduler.h"

namespace machine {

class Pic8259;

class SoundBlaster : public IoDevice, private DmaDevice {
  public:
    // The card's jumpers.
    static constexpr std::uint16_t kBasePort = 0x220;
    static constexpr int kDmaChannel = 1;
    static constexpr int kIrqLine = 5;

    static constexpr std::uint8_t kResetAnswer = 0xAA;
    static constexpr TimePs kResetAnswerDelayPs = 20 * kPsPerUs;
    static constexpr std::uint8_t kSilence = 0x80;
    // The most samples the line-in is asked for at once.
    static constexpr std::size_t kRunSamples = 1024;

    SoundBlaster(Scheduler& scheduler, Pic8259& pic, Dma8237& dma);

    // What the line-in hears; without one the card records silence.
    void attach_line_in(LineIn* line_in) {
        catch_up();
        line_in_ = line_in;
    }

    SampleRate sample_rate() const { return {1'000'000, 256u - time_constant_}; }
    bool speaker_on() const { return speaker_on_; }
    bool recording() const { return recording_; }

    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;

  private:
    void write_reset(std::uint8_t value);
    void write_command_byte(std::uint8_t value);
    void execute(std::uint8_t command);
    void start_recording(std::uint32_t length);
    void stop_recording();
    void answer_reset();

    void catch_up() override;
    void channel_changed() override { schedule_block_events(); }
    std::uint64_t samples_due() const;
    void take_samples_until(std::uint64_t last);
    TimePs sample_time(std::uint64_t n) const {
        return recording_start_ps_ + ticks_to_ps(n, recording_rate_.num, recording_rate_.den);
    }
    void schedule_block_events();
    void end_block();

    Scheduler& scheduler_;
    Pic8259& pic_;
    Dma8237& dma_;
    LineIn* line_in_ = nullptr;
    Event reset_answer_event_;
    // Its place among the events of one instant is the samples' too: a sample due at the instant
    // of another event lands after it if that event was made before the card, before it otherwise.
    Event block_end_event_;
    Deferred samples_;

    bool held_in_reset_ = false;
    bool ready_ = true;  // false from reset until the AAh answer
    std::uint8_t data_ = 0xFF;
    bool data_waiting_ = false;
    bool irq_raised_ = false;
    bool speaker_on_ = false;
    std::uint8_t time_constant_ = 0;

    // A command byte waiting for its parameters.
    std::uint8_t command_ = 0;
    int parameters_missing_ = 0;
    std::uint8_t parameters_[2] = {};

    bool recording_ = false;
    SampleRate recording_rate_;
    TimePs recording_start_ps_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t samples_taken_ = 0;
    std::uint32_t bytes_transferred_ = 0;
};

}  // namespace machine

// The machine's line-out as a signal: what a cable from the line-out to the line-in carries.
// Each sample keeps its place in virtual time; it is made when the line-in asks for it, never
// ahead of the machine.
#pragma once
#include <cstdint>

#include "host/line_in.h"
#include "machine/line_out.h"

namespace host {

class LoopbackSignal : public Signal {
  public:
    explicit LoopbackSignal(machine::LineOut& line_out) : line_out_(line_out) {}

    machine::SampleRate rate() const override { return machine::LineOut::kRate; }
    void read(std::uint64_t first, std::span<float> out) override;

  private:
    machine::LineOut& line_out_;
};

}  // namespace host

// The I/O bus: byte ports dispatched to the device that owns them.
//
// Every access costs one ISA bus cycle of virtual time (about 1 us), after which due events run and
// pending interrupts arrive. An unconnected port reads FFh and ignores writes. The trace hook sees
// every access, which is how tests check an exact sequence of port writes.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "machine/time.h"

namespace machine {

class Cpu;

class IoDevice {
  public:
    virtual ~IoDevice() = default;
    virtual std::uint8_t in8(std::uint16_t port) = 0;
    virtual void out8(std::uint16_t port, std::uint8_t value) = 0;
};

struct PortAccess {
    enum class Kind { In, Out };
    Kind kind;
    std::uint16_t port;
    std::uint8_t value;
    TimePs time_ps;
    bool operator==(const PortAccess& o) const {
        return kind == o.kind && port == o.port && value == o.value;  // time is informative only
    }
};

class IoBus {
  public:
    static constexpr TimePs kAccessTimePs = 1 * kPsPerUs;

    explicit IoBus(Cpu& cpu);

    void connect(std::uint16_t first_port, std::uint16_t last_port, IoDevice& device);

    std::uint8_t in8(std::uint16_t port);
    void out8(std::uint16_t port, std::uint8_t value);

    // Called after each access, with the time at which it happened.
    std::function<void(const PortAccess&)> trace;

  private:
    Cpu& cpu_;
    std::vector<IoDevice*> owners_;
};

}  // namespace machine

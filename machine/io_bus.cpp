#include "machine/io_bus.h"

#include "machine/cpu.h"

namespace machine {

IoBus::IoBus(Cpu& cpu) : cpu_(cpu), owners_(0x10000, nullptr) {}

void IoBus::connect(std::uint16_t first_port, std::uint16_t last_port, IoDevice& device) {
    for (std::uint32_t p = first_port; p <= last_port; ++p) owners_[p] = &device;
}

std::uint8_t IoBus::in8(std::uint16_t port) {
    IoDevice* owner = owners_[port];
    const std::uint8_t value = owner ? owner->in8(port) : 0xFF;
    if (trace) trace({PortAccess::Kind::In, port, value, cpu_.now()});
    cpu_.wait_for(kAccessTimePs);
    return value;
}

void IoBus::out8(std::uint16_t port, std::uint8_t value) {
    if (IoDevice* owner = owners_[port]) owner->out8(port, value);
    if (trace) trace({PortAccess::Kind::Out, port, value, cpu_.now()});
    cpu_.wait_for(kAccessTimePs);
}

}  // namespace machine

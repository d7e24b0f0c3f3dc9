#include "sound/sb_clone.h"

#include "machine/dos_unit.h"
#include "machine/machine.h"

namespace sound {

namespace {
constexpr std::uint16_t kReset = 0x06, kReadData = 0x0A, kWrite = 0x0C, kReadStatus = 0x0E;
constexpr std::uint8_t kSpeakerOn = 0xD1, kSpeakerOff = 0xD3, kHaltDma = 0xD0;
constexpr std::uint8_t kTimeConstant = 0x40, kRecordSingleCycle = 0x24;
constexpr std::uint8_t kResetAnswer = 0xAA;
constexpr int kResetAnswerReads = 601;
}  // namespace

SbClone::SbClone(machine::Machine& machine, Dma& dma)
    : machine_(machine),
      dma_(dma),
      irq_handler_(machine.cpu.install([this](machine::Regs&) { IRQHandler(); })) {}

void SbClone::WriteDSP(std::uint8_t Value) {
    for (std::uint16_t counter = 0; machine_.in8(BlasterAddress + kWrite) & 0x80; ++counter) {
        if (counter == 0xFFFF) {
            DSPError = true;
            break;
        }
    }
    machine_.out8(BlasterAddress + kWrite, Value);
}

std::uint8_t SbClone::ReadDSP() {
    for (std::uint16_t counter = 0; !(machine_.in8(BlasterAddress + kReadStatus) & 0x80);
         ++counter) {
        if (counter == 0x3FF) {
            DSPError = true;
            break;
        }
    }
    return machine_.in8(BlasterAddress + kReadData);
}

void SbClone::ReSetDSP() {
    DSPError = false;
    machine_.out8(BlasterAddress + kReset, 1);
    for (int i = 0; i < 6; ++i) machine_.in8(BlasterAddress + kReset);  // the reset pulse's length
    machine_.out8(BlasterAddress + kReset, 0);
    ReadDSP();
    for (int reads = 1; machine_.in8(BlasterAddress + kReadData) != kResetAnswer; ++reads) {
        if (reads == kResetAnswerReads) {
            DSPError = true;
            break;
        }
    }
}

void SbClone::InitBlaster() {
    if (OldHandler.is_nil()) machine::GetIntVec(machine_.cpu, vector(), OldHandler);
    machine_.out8(0x21, static_cast<std::uint8_t>(machine_.in8(0x21) & ~(1 << IRQLevel)));
    ReSetDSP();
    WriteDSP(kSpeakerOn);
}

void SbClone::StartADC(machine::FarPtr Buf, std::uint16_t Size, std::uint16_t Rate) {
    IRQCount = 0;
    WriteDSP(kSpeakerOn);
    machine::SetIntVec(machine_.cpu, vector(), irq_handler_);
    WriteDSP(kHaltDma);
    WriteDSP(kTimeConstant);
    WriteDSP(static_cast<std::uint8_t>(256 - sample_period_us(Rate)));
    dma_.DmaMode = SingleModeDma + WriteDma;
    dma_.ProgramDma(DmaChannel, Buf, Size);
    const auto length = static_cast<std::uint16_t>(Size - 1);
    WriteDSP(kRecordSingleCycle);
    WriteDSP(static_cast<std::uint8_t>(length));
    WriteDSP(static_cast<std::uint8_t>(length >> 8));
}

void SbClone::Stop() {
    WriteDSP(kSpeakerOff);
    WriteDSP(kHaltDma);
    dma_.StopDma(DmaChannel);
}

void SbClone::DoneBlaster() {
    WriteDSP(kHaltDma);
    machine_.out8(0x21, static_cast<std::uint8_t>(machine_.in8(0x21) | (1 << IRQLevel)));
    if (!OldHandler.is_nil()) machine::SetIntVec(machine_.cpu, vector(), OldHandler);
    OldHandler = {};
}

void SbClone::IRQHandler() {
    machine_.in8(BlasterAddress + kReadStatus);  // acknowledges the DSP
    ++IRQCount;
    machine_.out8(0x20, 0x20);
}

}  // namespace sound

// Common: screen buffers and the machine services the rest of the program uses.
//
// A screen buffer is a 65536-byte block at offset 0 of its segment: the 64000 bytes of a 320x200
// screen and a margin of 1536 bytes. Pixel offsets computed in 16 bits therefore never leave it;
// the visible mode 13h screen at A000h:0000h has the same shape.
#pragma once
#include <array>
#include <cstdint>

#include "audiodrom/mem_alloc.h"
#include "machine/memory.h"

namespace machine {
class Machine;
}

namespace audiodrom {

// A far pointer to a screen buffer (a TScr of 200 rows of 320 bytes).
using PScr = machine::FarPtr;

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr PScr kVGAScr{0xA000, 0};

class Common {
  public:
    // A 32-bit move costs the default machine about three clocks.
    static constexpr std::uint64_t kCyclesPerMove = 3;
    static constexpr int kStackSize = 10;

    Common(machine::Machine& machine, MemAlloc& mem_alloc);

    // The drawing target of the program's drawing routines.
    PScr Scr = kVGAScr;
    std::uint8_t ScanCode = 0;
    std::int16_t FreeScr = 0;
    std::array<PScr, kStackSize> ScrStack{};

    // The bytes of a screen buffer; index them with a 16-bit offset.
    std::uint8_t* bytes(PScr screen);

    PScr NewScr();
    void DisposeScr(PScr screen);
    void DoneScr();
    void MoveScr(PScr Source, PScr Dest);
    void VIDMode(std::uint8_t Mode);
    std::uint8_t ReadKey();
    bool KeyPressed();
    void SetIntVec(std::uint8_t IntNo, machine::FarPtr Vector);
    void GetIntVec(std::uint8_t IntNo, machine::FarPtr& Vector);

    // Step I of a straight run of DI steps from X0 to X1, held at both ends.
    static std::int16_t FromTo(std::int16_t I, std::int16_t DI, std::int16_t X0, std::int16_t X1);

  private:
    machine::Machine& machine_;
    MemAlloc& mem_alloc_;
};

}  // namespace audiodrom

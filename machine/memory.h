// The real-mode address space: 1 MiB plus the 64 KiB above it that segment FFFFh reaches.
//
// Addresses are segment:offset with 16-bit offset arithmetic. Any segment's 64 KiB window lies
// inside the array, so a program may index a segment's bytes with a wrapping 16-bit offset.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace machine {

struct FarPtr {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    constexpr std::uint32_t linear() const { return (std::uint32_t{segment} << 4) + offset; }
    constexpr bool is_nil() const { return segment == 0 && offset == 0; }
    constexpr bool operator==(const FarPtr&) const = default;
    constexpr FarPtr operator+(std::uint16_t bytes) const {
        return {segment, static_cast<std::uint16_t>(offset + bytes)};
    }
};

class Memory {
  public:
    static constexpr std::uint32_t kSize = 0x100000 + 0x10000;

    Memory() : bytes_(kSize, 0) {}

    // The first byte of a segment's 64 KiB window.
    std::uint8_t* segment_base(std::uint16_t segment) { return bytes_.data() + (segment << 4); }
    const std::uint8_t* segment_base(std::uint16_t segment) const {
        return bytes_.data() + (segment << 4);
    }
    std::uint8_t* at(FarPtr p) { return bytes_.data() + p.linear(); }

    std::uint8_t read8(FarPtr p) const { return bytes_[p.linear()]; }
    void write8(FarPtr p, std::uint8_t v) { bytes_[p.linear()] = v; }
    std::uint16_t read16(FarPtr p) const { return read8(p) | (read8(p + 1) << 8); }
    void write16(FarPtr p, std::uint16_t v) {
        write8(p, static_cast<std::uint8_t>(v));
        write8(p + 1, static_cast<std::uint8_t>(v >> 8));
    }
    std::uint32_t read32(FarPtr p) const {
        return read16(p) | (std::uint32_t{read16(p + 2)} << 16);
    }
    void write32(FarPtr p, std::uint32_t v) {
        write16(p, static_cast<std::uint16_t>(v));
        write16(p + 2, static_cast<std::uint16_t>(v >> 16));
    }
    FarPtr read_far(FarPtr p) const { return {read16(p + 2), read16(p)}; }
    void write_far(FarPtr p, FarPtr v) {
        write16(p, v.offset);
        write16(p + 2, v.segment);
    }
    void fill(std::uint32_t linear, std::uint32_t count, std::uint8_t value) {
        std::memset(bytes_.data() + linear, value, count);
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace machine

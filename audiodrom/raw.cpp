#include "audiodrom/raw.h"

#include <algorithm>

#include "machine/machine.h"

namespace audiodrom {

Raw::Raw(machine::Machine& machine, Common& common)
    : machine_(machine), common_(common), local_(machine.runtime.allocate_data(2)) {}

std::uint8_t Raw::read_byte(machine::TypedFile& file) {
    machine_.files.block_read(file, local_, 1);
    return machine_.memory.read8(local_);
}

std::uint16_t Raw::read_big_endian_word(machine::TypedFile& file) {
    machine_.files.block_read(file, local_, 2);
    return static_cast<std::uint16_t>(machine_.memory.read8(local_) << 8 |
                                      machine_.memory.read8(local_ + 1));
}

PScr Raw::LoadRaw(std::string_view FileName, std::int16_t ColorShift, std::int16_t ColorS) {
    machine::TypedFiles& files = machine_.files;
    machine::TypedFile file;
    files.assign(file, FileName);
    files.reset(file);
    const PScr buffer = common_.NewScr();

    files.seek(file, 8);
    const std::uint16_t Width = read_big_endian_word(file);
    const std::uint16_t Height = read_big_endian_word(file);
    const auto PalSize = static_cast<std::int16_t>(read_big_endian_word(file));
    // Width and Height are read as unsigned: a file wider or taller than 32767 still gives at
    // most the buffer's columns and rows.
    const std::uint16_t W = std::min<std::uint16_t>(Width, kScreenWidth);
    const std::uint16_t H = std::min<std::uint16_t>(Height, kScreenHeight);

    std::uint8_t* pixels = common_.bytes(buffer);
    for (std::uint16_t Y = 0; Y < H; ++Y) {
        // Rows lie the file's full width apart, also when only part of each is read.
        files.seek(file, static_cast<std::uint32_t>(32 + 3 * std::int32_t{PalSize} +
                                                    std::int32_t{Width} * Y));
        const auto row = static_cast<std::uint16_t>(Y * kScreenWidth);
        files.block_read(file, PScr{buffer.segment, row}, W);
        for (std::uint16_t x = 0; x < W; ++x)
            pixels[row + x] = static_cast<std::uint8_t>(pixels[row + x] + ColorShift);
        machine_.cpu.spend(W * kCyclesPerPixel);
    }

    files.seek(file, 32);
    machine_.out8(0x3C8, static_cast<std::uint8_t>(ColorShift));
    for (std::int32_t n = 0; n < 3 * std::int32_t{ColorS}; ++n)
        machine_.out8(0x3C9, static_cast<std::uint8_t>(read_byte(file) / 4));  // 8-bit to 6-bit
    files.close(file);
    return buffer;
}

}  // namespace audiodrom

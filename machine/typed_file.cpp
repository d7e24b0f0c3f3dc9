#include "machine/typed_file.h"

#include <algorithm>

#include "machine/runtime.h"

namespace machine {

TypedFiles::TypedFiles(Cpu& cpu, Memory& memory, Runtime& runtime, FarPtr name_buffer)
    : cpu_(cpu), memory_(memory), runtime_(runtime), name_buffer_(name_buffer) {}

Regs TypedFiles::dos_call(Regs regs) {
    cpu_.interrupt(0x21, regs);
    if (regs.carry) runtime_.run_error(static_cast<std::uint8_t>(regs.ax));
    return regs;
}

void TypedFiles::check_open(const TypedFile& file) {
    if (!file.is_open) runtime_.run_error(kErrorFileNotOpen);
}

void TypedFiles::reset(TypedFile& file) {
    if (file.is_open) close(file);
    const std::size_t length = std::min(file.name.size(), kNameLength);
    for (std::size_t i = 0; i < length; ++i)
        memory_.write8(name_buffer_ + static_cast<std::uint16_t>(i),
                       static_cast<std::uint8_t>(file.name[i]));
    memory_.write8(name_buffer_ + static_cast<std::uint16_t>(length), 0);

    Regs regs;
    regs.ax = static_cast<std::uint16_t>(0x3D00 | file_mode);
    regs.ds = name_buffer_.segment;
    regs.dx = name_buffer_.offset;
    file.handle = dos_call(regs).ax;
    file.is_open = true;
}

void TypedFiles::seek(TypedFile& file, std::uint32_t record) {
    check_open(file);
    Regs regs;
    regs.ax = 0x4200;
    regs.bx = file.handle;
    regs.cx = static_cast<std::uint16_t>(record >> 16);
    regs.dx = static_cast<std::uint16_t>(record);
    dos_call(regs);
}

void TypedFiles::block_read(TypedFile& file, FarPtr buffer, std::uint16_t records) {
    check_open(file);
    Regs regs;
    regs.ax = 0x3F00;
    regs.bx = file.handle;
    regs.cx = records;
    regs.ds = buffer.segment;
    regs.dx = buffer.offset;
    if (dos_call(regs).ax != records) runtime_.run_error(kErrorReadPastEnd);
}

void TypedFiles::close(TypedFile& file) {
    check_open(file);
    Regs regs;
    regs.ax = 0x3E00;
    regs.bx = file.handle;
    dos_call(regs);
    file.is_open = false;
}

}  // namespace machine

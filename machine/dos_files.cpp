#include "machine/dos_files.h"

#include <algorithm>

#include "machine/cpu.h"
#include "machine/memory.h"

namespace machine {

namespace {

constexpr std::uint8_t kAccessRead = 0;
constexpr std::uint8_t kAccessWrite = 1;
constexpr std::uint8_t kAccessReadWrite = 2;
constexpr std::size_t kMaxPathLength = 128;  // DOS's limit, the terminating zero included

void fail(Regs& regs, std::uint16_t error) {
    regs.carry = true;
    regs.ax = error;
}

void succeed(Regs& regs, std::uint16_t ax) {
    regs.carry = false;
    regs.ax = ax;
}

}  // namespace

std::optional<std::string> relative_path_of(std::string_view dos_name) {
    if (dos_name.empty() || dos_name.find(':') != std::string_view::npos) return std::nullopt;
    std::string path;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(dos_name.find('\\', start), dos_name.find('/', start));
        const std::string_view part = dos_name.substr(start, end - start);
        // An empty part is a leading or doubled separator; a part of two or more dots climbs up.
        if (part.empty() ||
            (part.size() >= 2 && part.find_first_not_of('.') == std::string_view::npos))
            return std::nullopt;
        if (part != ".") {
            if (!path.empty()) path += '/';
            path += part;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (path.empty()) return std::nullopt;
    return path;
}

void DosFiles::service(Regs& regs) {
    switch (regs.ah()) {
        case 0x3D:
            open(regs);
            break;
        case 0x3E:
            close(regs);
            break;
        case 0x3F:
            read(regs);
            break;
        case 0x42:
            seek(regs);
            break;
        default:
            fail(regs, dos_error::kInvalidFunction);
            break;
    }
}

DosFiles::OpenFile* DosFiles::file_of(std::uint16_t handle) {
    if (handle >= kHandles || !handles_[handle]) return nullptr;
    return &*handles_[handle];
}

std::string DosFiles::read_asciiz(std::uint16_t segment, std::uint16_t offset) const {
    std::string text;
    for (FarPtr p{segment, offset}; text.size() < kMaxPathLength; p = p + 1) {
        const char c = static_cast<char>(memory_.read8(p));
        if (c == '\0') break;
        text += c;
    }
    return text;
}

void DosFiles::open(Regs& regs) {
    const std::uint8_t access = regs.al() & 0x07;
    if (access > kAccessReadWrite) return fail(regs, dos_error::kInvalidAccessCode);
    const auto free_handle = std::find_if(handles_.begin() + kFirstFileHandle, handles_.end(),
                                          [](const auto& h) { return !h.has_value(); });
    if (free_handle == handles_.end()) return fail(regs, dos_error::kTooManyOpenFiles);
    const auto path = relative_path_of(read_asciiz(regs.ds, regs.dx));
    if (!path || !file_system_) return fail(regs, dos_error::kFileNotFound);

    FileSystem::Opened opened = file_system_->open(*path, access != kAccessRead);
    if (!opened.file) return fail(regs, opened.dos_error);
    free_handle->emplace(OpenFile{std::move(opened.file), access, 0});
    succeed(regs, static_cast<std::uint16_t>(free_handle - handles_.begin()));
}

void DosFiles::close(Regs& regs) {
    if (!file_of(regs.bx)) return fail(regs, dos_error::kInvalidHandle);
    handles_[regs.bx].reset();
    regs.carry = false;
}

void DosFiles::read(Regs& regs) {
    OpenFile* open_file = file_of(regs.bx);
    if (!open_file) return fail(regs, dos_error::kInvalidHandle);
    if (open_file->access == kAccessWrite) return fail(regs, dos_error::kAccessDenied);
    // The buffer is taken as the linear block at DS:DX; nothing lies beyond the address space.
    const std::uint32_t start = FarPtr{regs.ds, regs.dx}.linear();
    const std::uint32_t room = Memory::kSize - std::min(start, Memory::kSize);
    const std::span<std::uint8_t> buffer(memory_.segment_base(0) + start,
                                         std::min<std::uint32_t>(regs.cx, room));
    const std::size_t count = open_file->file->read_at(open_file->position, buffer);
    open_file->position += static_cast<std::uint32_t>(count);
    succeed(regs, static_cast<std::uint16_t>(count));
}

void DosFiles::seek(Regs& regs) {
    OpenFile* open_file = file_of(regs.bx);
    if (!open_file) return fail(regs, dos_error::kInvalidHandle);
    std::uint32_t origin = 0;
    switch (regs.al()) {
        case 0:
            origin = 0;
            break;
        case 1:
            origin = open_file->position;
            break;
        case 2:
            origin = open_file->file->size();
            break;
        default:
            return fail(regs, dos_error::kInvalidFunction);
    }
    // The position is a 32-bit number that wraps, as DOS keeps it; a read past the end gets 0
    // bytes.
    open_file->position = origin + ((std::uint32_t{regs.cx} << 16) | regs.dx);
    regs.dx = static_cast<std::uint16_t>(open_file->position >> 16);
    succeed(regs, static_cast<std::uint16_t>(open_file->position));
}

}  // namespace machine

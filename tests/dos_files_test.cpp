// DOS's file services on a host directory, and the run time's files of bytes on top of them with
// their run-time errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "host/files/dos_directory.h"
#include "machine/machine.h"

using namespace machine;
namespace fs = std::filesystem;

namespace {

// Guest addresses for the name and the read buffer, in separate segments so that a read cannot
// overwrite the name.
constexpr FarPtr kNameAt{0x2000, 0x0000};
constexpr FarPtr kBufferAt{0x3000, 0x0000};
// Larger than 256, so the byte values wrap: offset 100 holds 100, but offset 256 holds 0 again.
// The checks below compare bytes only at offsets under 256.
constexpr int kFileSize = 300;

void write_file(const fs::path& path, int size) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < size; ++i) out.put(static_cast<char>(i));
}

// One row of the 80-column text screen without its trailing blanks. Each cell takes two bytes with
// the character first, hence the step of 2; the attribute byte is skipped.
std::string screen_line(const Machine& m, int row) {
    std::string line;
    for (int column = 0; column < 80; ++column)
        line += static_cast<char>(m.vga.text_memory()[(row * 80 + column) * 2]);
    // For a row of spaces find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is
    // an empty string.
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

// A fresh directory: DATA.BIN (bytes 0, 1, 2, ...), ro.bin without write permission, sub/inner.txt,
// and beside the directory a file a name must not reach.
class DosFileServices : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/dos_files_XXXXXX";
        parent = mkdtemp(pattern);
        // The DOS directory lies one level below the temporary one, so outside.bin is a real file
        // that "..\outside.bin" would reach if the name were let through. Removing the parent in
        // TearDown takes both away.
        root = parent / "dos";
        fs::create_directories(root / "sub");
        write_file(root / "DATA.BIN", kFileSize);
        write_file(root / "ro.bin", 16);
        fs::permissions(root / "ro.bin",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        write_file(root / "sub" / "inner.txt", 4);
        write_file(parent / "outside.bin", 4);
    }
    void TearDown() override { fs::remove_all(parent); }

    MachineConfig config() const {
        MachineConfig c;
        c.file_system = std::make_shared<host::DosDirectory>(root);
        return c;
    }

    // Issues DOS interrupt 21h. The registers come in by value and the interrupt changes this
    // copy, so callers get the results (AX, DX, carry) and their own set stays as it was.
    static Regs call(Machine& m, Regs r) {
        m.cpu.interrupt(0x21, r);
        return r;
    }
    static Regs open(Machine& m, const std::string& name, std::uint8_t access) {
        // Runs one step past the last character to store the terminating zero that DOS expects
        // after a file name.
        for (std::size_t i = 0; i <= name.size(); ++i)
            m.memory.write8(kNameAt + static_cast<std::uint16_t>(i), i < name.size() ? name[i] : 0);
        Regs r;
        // The function number goes in AH and the access code in AL: access 0x42 gives AX = 0x3D42.
        r.ax = static_cast<std::uint16_t>(0x3D00 | access);
        r.ds = kNameAt.segment;
        r.dx = kNameAt.offset;
        return call(m, r);
    }
    static Regs read(Machine& m, std::uint16_t handle, std::uint16_t count) {
        Regs r;
        r.ax = 0x3F00;
        r.bx = handle;
        r.cx = count;
        r.ds = kBufferAt.segment;
        r.dx = kBufferAt.offset;
        return call(m, r);
    }
    // Moves the file position by a signed 32-bit distance from origin 0 (start), 1 (current
    // position) or 2 (end).
    static Regs seek(Machine& m, std::uint16_t handle, std::uint8_t origin, std::int32_t by) {
        Regs r;
        r.ax = static_cast<std::uint16_t>(0x4200 | origin);
        r.bx = handle;
        // The distance is split over CX:DX, high word first. For -2, which is 0xFFFFFFFE, CX is
        // 0xFFFF and DX is 0xFFFE.
        r.cx = static_cast<std::uint16_t>(static_cast<std::uint32_t>(by) >> 16);
        r.dx = static_cast<std::uint16_t>(by);
        return call(m, r);
    }
    static Regs close(Machine& m, std::uint16_t handle) {
        Regs r;
        r.ax = 0x3E00;
        r.bx = handle;
        return call(m, r);
    }

    fs::path parent, root;
};

}  // namespace

// A name that is accepted keeps its letter case, gets forward slashes and loses a leading ".\".
// Drive letters, rooted names, components of two or more dots, empty components and names that
// leave nothing give no path at all.
TEST(DosNames, StayInsideTheCurrentDirectory) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"tinies.raw", "tinies.raw"},
        {"LCD.Fnt", "LCD.Fnt"},
        {"sub\\inner.txt", "sub/inner.txt"},
        {"sub/inner.txt", "sub/inner.txt"},
        {".\\data.bin", "data.bin"},
        {"", std::nullopt},
        {"C:data.bin", std::nullopt},
        {"c:\\data.bin", std::nullopt},
        {"\\data.bin", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"..\\outside.bin", std::nullopt},
        {"sub\\..\\..\\x", std::nullopt},
        {"...\\x", std::nullopt},
        {"sub\\\\x", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(relative_path_of(name), expected) << name;
}

// The steps share one handle and build on its position, so their order matters.
TEST_F(DosFileServices, OpenReadSeekAndCloseAFile) {
    Machine m(config());
    const Regs opened = open(m, "data.bin", 2);  // DOS names ignore case
    ASSERT_FALSE(opened.carry);
    const std::uint16_t handle = opened.ax;
    EXPECT_EQ(handle, 5) << "the first handle after the standard devices";

    EXPECT_EQ(read(m, handle, 10).ax, 10);
    EXPECT_EQ(m.memory.read8(kBufferAt + 9), 9);
    // The read before left the position at 10, so 5 further is 15, and the next read starts with
    // the byte of value 15.
    EXPECT_EQ(seek(m, handle, 1, 5).ax, 15) << "from the position";
    read(m, handle, 3);
    EXPECT_EQ(m.memory.read8(kBufferAt), 15);
    const Regs from_end = seek(m, handle, 2, -2);
    // The new position comes back in DX:AX, high word in DX; here it is 298.
    EXPECT_EQ((from_end.dx << 16) | from_end.ax, kFileSize - 2);
    EXPECT_EQ(read(m, handle, 10).ax, 2) << "a read that meets the end is short";
    // With nothing left the count is 0 and carry stays clear; callers recognise the end of the
    // file by the count.
    EXPECT_EQ(read(m, handle, 10).ax, 0);
    EXPECT_FALSE(read(m, handle, 1).carry) << "reading at the end is no error";
    EXPECT_EQ(seek(m, handle, 0, 1000).ax, 1000) << "a position past the end is allowed";
    EXPECT_EQ(read(m, handle, 10).ax, 0);
    EXPECT_TRUE(seek(m, handle, 3, 0).carry) << "origin 3 does not exist";

    EXPECT_FALSE(close(m, handle).carry);
    // A closed handle is invalid at once, both for a second close and for a read.
    const Regs again = close(m, handle);
    EXPECT_TRUE(again.carry);
    EXPECT_EQ(again.ax, dos_error::kInvalidHandle);
    EXPECT_EQ(read(m, handle, 1).ax, dos_error::kInvalidHandle);
}

// A missing file and a missing directory on the way to it give different codes, while names that
// would leave the directory look like files that are not there. A directory cannot be opened as a
// file.
TEST_F(DosFileServices, OpenFailsWithDosErrorCodes) {
    Machine m(config());
    const struct {
        const char* name;
        std::uint8_t access;
        std::uint16_t error;  // 0: opens
    } cases[] = {
        {"missing.bin", 0, dos_error::kFileNotFound},
        {"nodir\\x.bin", 0, dos_error::kPathNotFound},
        {"ro.bin", 2, dos_error::kAccessDenied},
        {"ro.bin", 1, dos_error::kAccessDenied},
        {"ro.bin", 0, 0},
        {"sub", 0, dos_error::kAccessDenied},
        {"SUB\\INNER.TXT", 2, 0},
        {"data.bin", 3, dos_error::kInvalidAccessCode},
        {"data.bin", 0x42, 0},  // sharing bits are ignored
        {"..\\outside.bin", 0, dos_error::kFileNotFound},
        {"C:data.bin", 0, dos_error::kFileNotFound},
        {"\\data.bin", 0, dos_error::kFileNotFound},
    };
    for (const auto& c : cases) {
        const Regs r = open(m, c.name, c.access);
        EXPECT_EQ(r.carry, c.error != 0) << c.name;
        if (r.carry) {
            EXPECT_EQ(r.ax, c.error) << c.name;
        } else {
            // Gives the handle back, so that no case depends on how many files the earlier ones
            // opened.
            close(m, r.ax);
        }
    }
}

// Opening for writing succeeds; the refusal comes only when the handle is read.
TEST_F(DosFileServices, WriteOnlyHandleCannotBeRead) {
    Machine m(config());
    const Regs opened = open(m, "data.bin", 1);
    ASSERT_FALSE(opened.carry);
    const Regs r = read(m, opened.ax, 1);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, dos_error::kAccessDenied);
}

TEST_F(DosFileServices, FifteenFilesFillTheHandleTable) {
    Machine m(config());
    // The handles are left open on purpose. Opening the same file again takes a new handle each
    // time, so one file is enough to fill the table.
    for (int i = 0; i < 15; ++i) ASSERT_FALSE(open(m, "data.bin", 0).carry) << i;
    const Regs r = open(m, "data.bin", 0);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, dos_error::kTooManyOpenFiles);
}

// A machine with the default configuration still answers the open call, with the ordinary error
// for a missing file.
TEST(DosFilesWithoutDirectory, NothingIsFound) {
    Machine m;
    m.memory.write8(kNameAt, 'a');
    m.memory.write8(kNameAt + 1, 0);
    Regs r;
    r.ax = 0x3D00;
    r.ds = kNameAt.segment;
    m.cpu.interrupt(0x21, r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, dos_error::kFileNotFound);
}

TEST_F(DosFileServices, BlockReadAtASeekPosition) {
    Machine m(config());
    TypedFile file;
    // run executes the function as the machine's program and returns its exit code; 0 means it
    // ended without a run-time error.
    const int code = m.run([&] {
        m.files.assign(file, "DATA.BIN");
        m.files.reset(file);
        // Positions count bytes here: 50 bytes from position 100 hold the values 100 to 149.
        m.files.seek(file, 100);
        m.files.block_read(file, kBufferAt, 50);
        m.files.close(file);
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(file.is_open);
    EXPECT_EQ(m.memory.read8(kBufferAt), 100);
    EXPECT_EQ(m.memory.read8(kBufferAt + 49), 149);
    // A run-time error would have left its message on the screen.
    EXPECT_EQ(screen_line(m, 0), "");
}

TEST_F(DosFileServices, ReadOnlyFileOpensWhenTheFileModeAsksOnlyToRead) {
    Machine m(config());
    TypedFile file;
    EXPECT_EQ(m.run([&] {
        // Must be set before reset, which opens the file with this mode. Under the default mode
        // the same file is refused, as the "read-only file" case below shows.
        m.files.file_mode = 0;
        m.files.assign(file, "ro.bin");
        m.files.reset(file);
        m.files.block_read(file, kBufferAt, 16);
    }),
              0);
}

// Each case stops at its last operation, and the same code must appear both as the exit code and
// in the message on the screen.
TEST_F(DosFileServices, FailingOperationsEndTheProgramWithARunTimeError) {
    const struct {
        const char* what;
        std::function<void(TypedFiles&, TypedFile&)> operations;
        int code;
    } cases[] = {
        {"missing file",
         [](TypedFiles& f, TypedFile& file) {
             f.assign(file, "LCD.Fnt");
             f.reset(file);
         },
         dos_error::kFileNotFound},
        {"read-only file",
         [](TypedFiles& f, TypedFile& file) {
             f.assign(file, "ro.bin");
             f.reset(file);
         },
         dos_error::kAccessDenied},
        {"read past the end",
         [](TypedFiles& f, TypedFile& file) {
             f.assign(file, "data.bin");
             f.reset(file);
             // Asks for 301 bytes of 300. The DOS call would return a short count; block_read
             // turns the shortfall into an error.
             f.block_read(file, kBufferAt, kFileSize + 1);
         },
         TypedFiles::kErrorReadPastEnd},
        {"seek past the end, then read",
         [](TypedFiles& f, TypedFile& file) {
             f.assign(file, "data.bin");
             f.reset(file);
             // Position 300 is just behind the last byte, at 299, so even a read of one byte
             // fails.
             f.seek(file, kFileSize);
             f.block_read(file, kBufferAt, 1);
         },
         TypedFiles::kErrorReadPastEnd},
        {"file not open", [](TypedFiles& f, TypedFile& file) { f.block_read(file, kBufferAt, 1); },
         TypedFiles::kErrorFileNotOpen},
    };
    for (const auto& c : cases) {
        // A new machine for each case starts with an empty screen, so the messages land on rows 0
        // and 1 every time.
        Machine m(config());
        TypedFile file;
        // Stays false only if the failing operation never returns to the program.
        bool went_on = false;
        const int code = m.run([&] {
            // Installed before the operations run, so that it is in place when one of them fails.
            m.runtime.exit_proc = [&] { m.runtime.write_line("exit procedure"); };
            c.operations(m.files, file);
            went_on = true;
        });
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_FALSE(went_on) << c.what;
        EXPECT_EQ(screen_line(m, 0), "exit procedure") << c.what << ": the exit chain runs first";
        EXPECT_EQ(screen_line(m, 1), "Runtime error " + std::to_string(c.code)) << c.what;
    }
}

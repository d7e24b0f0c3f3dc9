// audiodrom's start-up and first frames over mutated data files in its DOS directory. The input is
// the two files: four bytes giving the length of "tinies.raw" (little-endian), its bytes, then
// "LCD.Fnt". Any content ends in a run-time error, the program's own end or the time limit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "audiodrom/audiodrom.h"
#include "host/files/dos_directory.h"
#include "machine/machine.h"
#include "machine/program_end.h"

namespace {

// About ten frames: start-up, the first captures and their pictures.
constexpr double kRunSeconds = 0.25;

void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::size_t raw_size = std::min<std::size_t>(
        data[0] | data[1] << 8 | data[2] << 16 | std::size_t{data[3]} << 24, size - 4);
    // The DOS directory, for this input only.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("audiodrom_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    write_file(dir / "tinies.raw", data + 4, raw_size);
    write_file(dir / "LCD.Fnt", data + 4 + raw_size, size - 4 - raw_size);

    machine::MachineConfig config;
    config.cpu_speed = 0;  // CPU work free: only the devices' time counts
    config.file_system = std::make_shared<host::DosDirectory>(dir);
    machine::Machine m(config);
    machine::Event stop(m.scheduler, [] { throw machine::PowerOff{}; });
    stop.schedule(machine::seconds_to_ps(kRunSeconds));
    std::unique_ptr<audiodrom::Program> program;
    try {
        m.run([&] {
            program = std::make_unique<audiodrom::Program>(m);
            program->run();
        });
    } catch (const machine::PowerOff&) {
    }
    std::filesystem::remove_all(dir);
    return 0;
}

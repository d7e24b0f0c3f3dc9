// The console font loader (PSF1, PSF2, either gzip-compressed): any file is refused with a reason
// or gives a font.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/pictures/text_font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The loader reads a file, as it does the host's fonts; the file goes when it has been read.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("psf_font_fuzz_" + std::to_string(getpid()));
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::string error;
    (void)host::load_console_font(path.string(), &error);
    std::filesystem::remove(path);
    return 0;
}

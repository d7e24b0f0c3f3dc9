// The --keys list: any text is refused with a message or gives presses in time order, each within
// the range of virtual time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<host::ScriptedKey> keys;
    try {
        keys = host::parse_key_list(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const machine::TimePs latest = machine::seconds_to_ps(host::kMaxVirtualSeconds);
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].time_ps > latest || (i > 0 && keys[i].time_ps < keys[i - 1].time_ps))
            std::abort();
    return 0;
}

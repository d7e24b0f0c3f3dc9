#include "host/line_in_setup.h"

#include "host/loopback_signal.h"
#include "host/mic_signal.h"
#include "host/sound_file_signal.h"
#include "machine/machine.h"

namespace host {

namespace {
// Chosen from the built-in tune as audiodrom hears it: at +12 dB the captured blocks swing over
// half the 8-bit range in the median frame and three quarters in loud ones, and only about 3 in
// 100 frames touch its ends. The beat digit counts the tune's eighth notes at any gain.
constexpr double kLoopbackGainDb = 12.0;
}  // namespace

bool is_sound_file_source(const std::string& source) {
    return source != "loopback" && source != "silence" && source != "mic";
}

double default_input_gain_db(const std::string& source) {
    return source == "loopback" ? kLoopbackGainDb : 0.0;
}

std::unique_ptr<LineInAdc> make_line_in(const std::string& source, std::optional<double> gain_db,
                                        const std::string& mic_device, machine::Machine& machine,
                                        std::string* error) {
    std::unique_ptr<Signal> signal;
    if (source == "silence") return nullptr;
    if (source == "loopback") {
        signal = std::make_unique<LoopbackSignal>(machine.line_out);
    } else if (source == "mic") {
        signal = MicSignal::open(mic_device, error);
    } else {
        signal = SoundFileSignal::open(source, error);
    }
    if (!signal) return nullptr;
    return std::make_unique<LineInAdc>(std::move(signal),
                                       gain_db.value_or(default_input_gain_db(source)));
}

}  // namespace host

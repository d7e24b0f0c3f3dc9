#include "host/line_in_setup.h"

#include "host/loopback_signal.h"
#include "host/mic_signal.h"
#include "host/sound_file_signal.h"
#include "machine/machine.h"

namespace host {

namespace {
// The chip's digital sum reaches full scale only when nine channels peak together: six channels
// of two-operator voices with their carriers at full level peak at -3.8 dBFS, four at -6.4 dBFS.
// +3 dB brings such passages near full scale on the 8-bit line-in and clips none of them.
constexpr double kLoopbackGainDb = 3.0;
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

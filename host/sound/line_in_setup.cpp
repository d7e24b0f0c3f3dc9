#include "host/sound/line_in_setup.h"

#include "host/sound/loopback_signal.h"

namespace host {

std::unique_ptr<LineInAdc> make_line_in(const std::string& source, std::optional<double> gain_db,
                                        const machine::LineOut& line_out, const SignalOpeners& open,
                                        std::string* error) {
    std::unique_ptr<Signal> signal;
    if (source == "silence") return nullptr;
    if (source == "loopback") {
        signal = std::make_unique<LoopbackSignal>(line_out);
    } else if (source == "mic") {
        signal = open.microphone(error);
    } else {
        signal = open.sound_file(source, error);
    }
    if (!signal) return nullptr;
    return std::make_unique<LineInAdc>(std::move(signal),
                                       gain_db.value_or(default_input_gain_db(source)));
}

}  // namespace host

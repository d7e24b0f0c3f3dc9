#include "host/line_in_setup.h"

#include "host/loopback_signal.h"
#include "host/mic_signal.h"
#include "host/sound_file_signal.h"
#include "machine/machine.h"

namespace host {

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

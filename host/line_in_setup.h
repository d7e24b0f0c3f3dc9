// The line-in that --input names, made for one machine.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "host/line_in.h"
#include "host/line_in_source.h"

namespace machine {
class Machine;
}

namespace host {

// "loopback", "silence", "mic" (the recording device `mic_device`, or the default one for an empty
// name) or a sound file's path. Silence is no line-in at all (empty
// result, no error): the card then records its zero level. On failure the result is empty and
// `error` says why.
std::unique_ptr<LineInAdc> make_line_in(const std::string& source, std::optional<double> gain_db,
                                        const std::string& mic_device, machine::Machine& machine,
                                        std::string* error);

}  // namespace host

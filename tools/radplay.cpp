// radplay FILE.rad [options]: plays a RAD version 1 tune on the virtual PC's FM chip, with no
// window; on a terminal one line shows where the tune is.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "host/input_file.h"
#include "host/runner.h"
#include "tools/radplay_program.h"

namespace {

std::string clock_text(double seconds) {
    char text[16];
    const int whole = static_cast<int>(seconds);
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}

void show_on_terminal(const radplay::Progress& p) {
    std::printf("\rorder %3u/%-3u  pattern %2u  line %2u  %s / %s  loop %u%s\x1b[K",
                unsigned(p.order_position) + 1, unsigned(p.order_size), unsigned(p.pattern),
                unsigned(p.line), clock_text(p.elapsed_s).c_str(),
                p.total_s > 0 ? clock_text(p.total_s).c_str() : "-", unsigned(p.loops),
                p.paused ? "  (paused)" : "");
    std::fflush(stdout);
}

// "1,4": channels as a musician counts them, 1 to 9.
std::string parse_mute(const std::string& list, radplay::Settings& settings) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        if (item.size() != 1 || item[0] < '1' || item[0] > '9')
            return "'" + item + "' is not a channel 1 to 9";
        settings.muted[item[0] - '1'] = true;
        start = end + 1;
    }
    return "";
}

struct Hosted : host::HostedProgram {
    Hosted(machine::Machine& m, const radplay::Settings& settings,
           std::function<void(const radplay::Progress&)> show)
        : program(m, settings, std::move(show)) {}
    void run() override { program.run(); }
    radplay::Program program;
};

}  // namespace

int main(int argc, char** argv) {
    radplay::Settings settings;
    std::string file, mute;
    const bool terminal = isatty(STDOUT_FILENO);
    bool played = false;
    host::ProgramInfo info;
    info.name = "radplay";
    info.description =
        "Plays a RAD version 1 tune on the FM chip (Space pauses, Escape or q quits)";
    info.make = [&](machine::Machine& m) -> std::unique_ptr<host::HostedProgram> {
        played = !settings.info;
        return std::make_unique<Hosted>(m, settings,
                                        terminal && played ? show_on_terminal : nullptr);
    };
    info.has_window = false;
    info.options.host_options = {"headless", "until",     "keys",         "wav",         "opl-log",
                                 "no-opl",   "cpu-speed", "audio-device", "list-devices"};
    info.options.add = [&](CLI::App& app) {
        app.add_option("FILE", file, "The tune, a RAD version 1 file")
            ->required()
            ->check(CLI::Validator(host::regular_file_error, "FILE"));
        app.add_option("--loops", settings.loops,
                       "End after this many passes through the order list (0: at a key)");
        app.add_flag("--info", settings.info,
                     "List the description, instruments, order list and length; play nothing");
        app.add_option("--mute", mute, "Silence these channels (1-9), e.g. 1,4")
            ->check([&](const std::string& list) { return parse_mute(list, settings); });
    };
    info.options.finish = [&](host::HostOptions& options) {
        // The tune's directory is the DOS current directory, and its name the file to open.
        const std::filesystem::path path(file);
        options.data_dir = path.has_parent_path() ? path.parent_path().string() : ".";
        settings.file_name = path.filename().string();
        options.inputs.push_back({"the tune", file});
        if (settings.info) options.headless = true;  // nothing plays: no real time, no speakers
    };
    const int code = host::run_main(argc, argv, info);
    if (terminal && played) std::printf("\n");
    return code;
}

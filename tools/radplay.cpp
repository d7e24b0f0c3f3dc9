// radplay FILE.rad... [options]: plays RAD version 1 tunes in turn on the virtual PC's FM chip,
// showing each on the program's text screen: live on the terminal, in a window with --window.
// --render writes the sound to files instead, as fast as the host allows.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "host/runner.h"
#include "host/sound_file_writer.h"
#include "tools/radplay_program.h"

namespace {

namespace fs = std::filesystem;

std::string clock_text(double seconds) {
    char text[16];
    const int whole = static_cast<int>(seconds);
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}

// One line, redrawn in place, for a terminal that does not show the screen.
void show_progress_line(const radplay::Progress& p) {
    std::fprintf(stderr, "\rorder %3u/%-3u  pattern %2u  line %2u  %s / %s  loop %u%s\x1b[K",
                 unsigned(p.order_position) + 1, unsigned(p.order_size), unsigned(p.pattern),
                 unsigned(p.line), clock_text(p.elapsed_s).c_str(),
                 p.total_s > 0 ? clock_text(p.total_s).c_str() : "-", unsigned(p.loops),
                 p.paused ? "  (paused)" : "");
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

// The tunes' files as DOS sees them: the directory that holds them all is the current
// directory, and each is named by its path below it.
void place_tunes(const std::vector<std::string>& files, host::HostOptions& options,
                 radplay::Settings& settings) {
    std::vector<fs::path> paths;
    for (const std::string& file : files) paths.push_back(fs::absolute(file).lexically_normal());
    fs::path common = paths.front().parent_path();
    for (const fs::path& path : paths)
        while (!common.empty() && path.lexically_relative(common).begin()->string() == "..")
            common = common.parent_path();
    options.data_dir = common.string();
    for (std::size_t n = 0; n < files.size(); ++n)
        settings.tunes.push_back({paths[n].lexically_relative(common).generic_string(),
                                  fs::path(files[n]).filename().string()});
}

// --render: one file for the whole run, or with a directory one file a tune, named after it,
// each starting where its tune starts.
class Render : public machine::SampleSink {
  public:
    Render(std::string target, std::string format, double gain_db)
        : target_(std::move(target)), format_(std::move(format)), gain_db_(gain_db) {}

    bool one_file() const { return !target_.empty() && target_.back() != '/'; }

    // The file of a whole run is made before it starts, so that a bad path costs no run.
    void open_whole(std::string* error) {
        writer_ = host::SoundFileWriter::create(target_, gain_db_, error);
    }

    void tune_starts(const radplay::Tune& tune, std::uint64_t first_sample) {
        if (one_file()) return;
        const std::string path = target_ + fs::path(tune.shown).stem().string() + "." + format_;
        pending_.push_back({first_sample, path});
    }

    void take_samples(std::uint64_t first_index, std::span<const std::int16_t> samples) override {
        while (!pending_.empty() && pending_.front().first_sample < first_index + samples.size()) {
            const std::size_t before =
                static_cast<std::size_t>(pending_.front().first_sample > first_index
                                             ? pending_.front().first_sample - first_index
                                             : 0);
            if (writer_) writer_->take_samples(first_index, samples.first(before));
            samples = samples.subspan(before);
            first_index += before;
            switch_to(pending_.front().path);
            pending_.erase(pending_.begin());
        }
        if (writer_) writer_->take_samples(first_index, samples);
    }

    // Closes the last file; false when any file could not be written.
    bool finish() {
        close();
        return ok_;
    }

  private:
    struct Pending {
        std::uint64_t first_sample;
        std::string path;
    };

    void switch_to(const std::string& path) {
        close();
        std::string error;
        writer_ = host::SoundFileWriter::create(path, gain_db_, &error);
        if (!writer_) fail(error);
    }
    void close() {
        if (!writer_) return;
        if (writer_->close())
            std::cerr << "radplay: rendered " << writer_->path() << "\n";
        else
            fail(writer_->error());
        writer_.reset();
    }
    void fail(const std::string& error) {
        std::cerr << "radplay: --render: " << error << "\n";
        ok_ = false;
    }

    std::string target_, format_;
    double gain_db_;
    std::unique_ptr<host::SoundFileWriter> writer_;
    std::vector<Pending> pending_;
    bool ok_ = true;
};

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
    std::vector<std::string> files;
    std::string mute, render_target, render_format = "wav";
    double gain_db = 0;
    bool window = false;
    std::optional<std::uint32_t> loops;
    std::unique_ptr<Render> render;
    // A progress line on standard error where the screen cannot be drawn on a terminal.
    const bool progress_line = !isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
    bool played = false;
    machine::Machine* running = nullptr;

    host::ProgramInfo info;
    info.name = "radplay";
    info.description =
        "Plays RAD version 1 tunes in turn on the FM chip, showing each on its text screen "
        "(Space pause, Left/Right order position, 1-9 mute, +/- volume, n next tune, Escape or "
        "q quit)";
    info.live_text_screen = true;
    info.make = [&](machine::Machine& m) -> std::unique_ptr<host::HostedProgram> {
        running = &m;
        played = !settings.info;
        if (render)
            settings.on_tune_start = [&](std::size_t, const radplay::Tune& tune) {
                render->tune_starts(tune, machine::LineOut::first_sample_at(running->cpu.now()));
            };
        return std::make_unique<Hosted>(
            m, settings, progress_line && played && !render ? show_progress_line : nullptr);
    };
    info.options.host_options = {"headless",     "until",      "keys",      "wav",
                                 "opl-log",      "no-opl",     "cpu-speed", "audio-device",
                                 "list-devices", "screenshot", "record",    "record-size",
                                 "record-fps",   "seed",       "scale",     "fullscreen"};
    info.options.add = [&](CLI::App& app) {
        app.add_option("FILE", files, "The tunes, RAD version 1 files, played in turn")->required();
        app.add_option("--loops", loops,
                       "Go on to the next tune after this many passes through the order list "
                       "(0: at a key; default 0, 1 with --render)");
        app.add_option("--start", settings.start, "Start each tune at this order position");
        app.add_flag("--shuffle", settings.shuffle, "Play the tunes in a random order");
        app.add_flag("--info", settings.info,
                     "List the description, instruments, order list and length; play nothing");
        app.add_option("--mute", mute, "Silence these channels (1-9), e.g. 1,4")
            ->check([&](const std::string& list) { return parse_mute(list, settings); });
        app.add_flag("--window", window, "Show the screen in a window instead of the terminal");
        app.add_option("--render", render_target,
                       std::string("Write the sound to this file, no speakers, as fast as the "
                                   "host allows; its extension names the format (") +
                           host::SoundFileWriter::formats() +
                           "); a directory (ending in /) gets one file a tune");
        app.add_option("--render-format", render_format,
                       "The format of the files --render writes into a directory")
            ->check(CLI::IsMember({"wav", "flac", "ogg", "mp3"}));
        app.add_option("--gain", gain_db, "The level of --render's files in dB (-60 to 60)")
            ->check(CLI::Range(-60.0, 60.0));
    };
    info.options.finish = [&](host::HostOptions& options) {
        place_tunes(files, options, settings);
        settings.loops = loops.value_or(render_target.empty() ? 0 : 1);
        options.window = window;
        if (settings.info) options.headless = true;  // nothing plays: no real time, no speakers
        if (render_target.empty()) return;
        options.headless = true;
        render = std::make_unique<Render>(render_target, render_format, gain_db);
        std::string error;
        if (render->one_file()) {
            render->open_whole(&error);
        } else if (!fs::is_directory(render_target)) {
            error = "'" + render_target + "' is not a directory";
        }
        if (!error.empty()) throw CLI::ValidationError("--render", error);
    };
    info.sound_listener = nullptr;
    // The listener exists once the options are parsed; the runner reads it after that.
    struct Forward : machine::SampleSink {
        std::unique_ptr<Render>* render;
        void take_samples(std::uint64_t first, std::span<const std::int16_t> samples) override {
            if (*render) (*render)->take_samples(first, samples);
        }
    } forward;
    forward.render = &render;
    info.sound_listener = &forward;
    const int code = host::run_main(argc, argv, info);
    if (progress_line && played) std::fprintf(stderr, "\n");
    if (render && !render->finish()) return 1;
    return code;
}

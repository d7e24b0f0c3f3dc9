#include "host/runner.h"

#include <SDL_hints.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>

#include "host/line_in_setup.h"
#include "host/options.h"
#include "host/output_file.h"
#include "host/recording_progress.h"
#include "host/screenshot.h"
#include "host/scripted_run.h"
#include "host/sound_devices.h"
#include "host/sound_path.h"
#include "host/terminal_keys.h"
#include "host/terminal_screen.h"
#include "host/text_console.h"
#include "host/video_recorder.h"
#include "host/window.h"
#include "machine/machine.h"

namespace host {

namespace {

// How often a windowed run meets the wall clock and looks at the window's events.
constexpr machine::TimePs kServiceIntervalPs = 2 * machine::kPsPerMs;
// Further behind the wall clock than this, a windowed run gives up catching up.
constexpr auto kMaxLag = std::chrono::milliseconds(100);

// Keeps a run's virtual time with the wall clock and serves its window, or the terminal's keys
// where it has none.
class RealTime {
  public:
    RealTime(machine::Machine& m, Window* window)
        : machine_(m), window_(window), event_(m.scheduler, [this] { serve(); }) {
        event_.schedule(kServiceIntervalPs);
        if (!window_) terminal_.emplace();
    }

  private:
    void serve() {
        event_.schedule(machine_.scheduler.now() + kServiceIntervalPs);
        if (window_) {
            if (!window_->pump(machine_.keyboard)) throw machine::PowerOff{};
        } else {
            terminal_->pump(machine_.keyboard);
        }
        const auto virtual_now = std::chrono::nanoseconds(machine_.scheduler.now() / 1000);
        const auto due = start_ + virtual_now;
        const auto wall = std::chrono::steady_clock::now();
        if (due > wall) {
            std::this_thread::sleep_until(due);
        } else if (wall - due > kMaxLag) {
            start_ += wall - due;  // the host cannot keep up: drop the lag instead of racing
        }
    }

    machine::Machine& machine_;
    Window* window_;
    std::optional<TerminalKeys> terminal_;
    machine::Event event_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The signals that end a run as --until does: every file is finished, and the exit code says which
// signal it was (128 + its number, as a shell reports it).
constexpr std::pair<int, const char*> kStopSignals[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void note_stop_signal(int signal) {
    g_stop_signal = signal;
}

// Takes the stop signals from the default action (and from SDL, which would make them a closed
// window in a windowed run only).
void catch_stop_signals() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const auto& [signal, name] : kStopSignals) sigaction(signal, &action, nullptr);
}

const char* signal_name(int signal) {
    for (const auto& [number, name] : kStopSignals)
        if (number == signal) return name;
    return "a signal";
}

// Switches the machine off at the first service point after a stop signal arrived.
class SignalStop {
  public:
    explicit SignalStop(machine::Machine& m)
        : machine_(m), event_(m.scheduler, [this] { check(); }) {
        event_.schedule(kServiceIntervalPs);
    }

  private:
    void check() {
        if (g_stop_signal) throw machine::PowerOff{};
        event_.schedule(machine_.scheduler.now() + kServiceIntervalPs);
    }

    machine::Machine& machine_;
    machine::Event event_;
};

// Tries every file the run is to write before it starts, so that a bad path costs no run.
bool output_paths_writable(const HostOptions& options, const std::string& program_name) {
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--screenshot", &options.screenshot_path},
        {"--wav", &options.wav_path},
        {"--opl-log", &options.opl_log_path},
        {"--vgm", &options.vgm_path}};
    for (const auto& [option, path] : outputs) {
        std::string error;
        if (!path->empty() && !OutputFile::create(*path, &error)) {
            std::cerr << program_name << ": " << option << ": " << error << "\n";
            return false;
        }
    }
    return true;
}

// The named sound devices exist; a wrong name is refused with the names there are.
bool sound_devices_exist(const HostOptions& options, const std::string& program_name) {
    const std::tuple<const char*, const std::string*, DeviceUse> devices[] = {
        {"--audio-device", &options.audio_device, DeviceUse::playback},
        {"--mic-device", &options.mic_device, DeviceUse::recording}};
    for (const auto& [option, name, use] : devices) {
        if (name->empty()) continue;
        const std::string error = check_sound_device(*name, use);
        if (!error.empty()) {
            std::cerr << program_name << ": " << option << ": " << error << "\n";
            return false;
        }
    }
    return true;
}

void report_text_screen(const machine::Vga& vga) {
    if (vga.graphics()) return;
    const std::string text = text_screen_as_terminal_text(vga, isatty(STDOUT_FILENO));
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int run_main(int argc, char** argv, const ProgramInfo& program) {
    const ParseResult parsed =
        parse_options(argc, argv, program.name, program.description, program.options);
    if (!parsed.options) return parsed.exit_code;
    const HostOptions& options = *parsed.options;
    if (options.list_devices) {
        std::cout << sound_device_listing();
        return 0;
    }
    if (!output_paths_writable(options, program.name) ||
        !sound_devices_exist(options, program.name))
        return 2;
    catch_stop_signals();

    std::unique_ptr<Window> window;
    if (!options.headless && options.window) {
        std::string error;
        window = Window::open(program.name, options.scale, options.fullscreen, &error);
        if (!window) {
            std::cerr << program.name << ": no display to open a window on (" << error
                      << "); run with --headless to write files instead\n";
            return 1;
        }
    }

    machine::Machine m(options.machine_config());
    if (isatty(STDOUT_FILENO))
        m.bios.on_bell = [] {
            std::fputc('\a', stdout);
            std::fflush(stdout);
        };
    std::string line_in_error;
    const auto line_in =
        make_line_in(options.input, options.input_gain_db, options.mic_device, m, &line_in_error);
    if (!line_in_error.empty()) {
        std::cerr << program.name << ": --input: " << line_in_error << "\n";
        return 2;
    }
    m.sound_blaster.attach_line_in(line_in.get());
    std::unique_ptr<VideoRecorder> recorder;
    if (!options.record_path.empty()) {
        std::string error;
        recorder = VideoRecorder::create(
            {options.record_path, options.record_width, options.record_height, options.record_fps},
            &error);
        if (!recorder) {
            std::cerr << program.name << ": --record: " << error << "\n";
            return 2;
        }
    }
    std::string sound_error;
    const auto sound = SoundPath::open(
        m,
        {!options.headless, options.audio_device, options.wav_path, options.opl_log_path,
         is_sound_file_source(options.input) ? options.input : "", recorder.get(),
         program.sound_listener, options.vgm_path},
        program.name, &sound_error);
    if (!sound) {
        std::cerr << program.name << ": " << sound_error << "\n";
        return 2;
    }
    KeyScript script(m, options.keys);
    const bool limited_by_default = options.headless && !options.until_seconds;
    const double limit_s = options.until_seconds.value_or(kHeadlessLimitSeconds);
    std::optional<TimeLimit> limit;
    if (options.headless || options.until_seconds)
        limit.emplace(m, machine::seconds_to_ps(limit_s));
    std::optional<RealTime> real_time;
    if (!options.headless) real_time.emplace(m, window.get());
    const SignalStop signal_stop(m);
    std::optional<RecordingProgress> progress;
    if (recorder && options.headless) progress.emplace();
    std::optional<TerminalScreen> terminal_screen;
    if (program.live_text_screen && !window && isatty(STDOUT_FILENO)) terminal_screen.emplace();
    // Each refresh goes to whoever shows the display: the window, the video.
    m.vga.on_retrace = [&] {
        const machine::TimePs now_ps = m.scheduler.now();
        if (window) window->show(m.vga, now_ps);
        if (recorder) recorder->add_picture(m.vga, now_ps);
        if (progress) progress->update(now_ps, recorder->size_bytes());
        if (terminal_screen) terminal_screen->show(m.vga);
    };
    if (options.headless) stop_at_a_wait_for_no_key(m, script, program.name);

    std::unique_ptr<HostedProgram> hosted;
    int exit_code = 0;
    try {
        exit_code = run_hosted(m, program, hosted);
    } catch (const machine::PowerOff&) {
        if (const int signal = g_stop_signal) {
            std::cerr << program.name << ": stopped by " << signal_name(signal) << " at "
                      << machine::ps_to_seconds(m.cpu.now()) << " s of virtual time\n";
            exit_code = 128 + signal;
        } else if (limited_by_default && m.cpu.now() >= machine::seconds_to_ps(limit_s))
            std::cerr << program.name << ": stopped at the headless limit of " << limit_s
                      << " s of virtual time (set another with --until)\n";
    }
    m.vga.on_retrace = nullptr;
    real_time.reset();
    progress.reset();
    terminal_screen.reset();
    const bool sound_written = sound->finish(hosted ? hosted->loop_start_ps() : std::nullopt);
    bool video_written = true;
    if (recorder) {
        std::string error;
        video_written = recorder->finish(m.vga, m.scheduler.now(), &error);
        if (video_written) {
            std::cerr << program.name << ": video written to " << options.record_path << "\n";
        } else {
            std::cerr << program.name << ": " << error << "\n";
        }
    }

    if (!options.screenshot_path.empty()) {
        std::string error;
        if (!write_screenshot(m.vga, options.screenshot_path, &error)) {
            std::cerr << program.name << ": " << error << "\n";
            return 1;
        }
        std::cerr << program.name << ": screenshot written to " << options.screenshot_path << "\n";
    }
    report_text_screen(m.vga);
    return sound_written && video_written ? exit_code : 1;
}

}  // namespace host

#include "host/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "host/dos_directory.h"
#include "host/keys.h"
#include "host/line_in_source.h"

namespace host {

namespace {

std::uint32_t wall_clock_time_of_day_cs() {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::uint32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) *
                                      100);
}

// A number as a user writes it: no 309 digits, no exponent where plain figures do.
std::string plain(double value) {
    std::ostringstream text;
    text << std::setprecision(10) << value;
    return text.str();
}

// A whole string read as a finite number.
std::optional<double> parse_number(const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A number from `min` to `max`. CLI11's own range check lets NaN through and gives its bounds in
// full.
CLI::Validator number_from(double min, double max, const std::string& unit) {
    const std::string range = "a number from " + plain(min) + " to " + plain(max) + unit;
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            const auto value = parse_number(text);
            if (value && *value >= min && *value <= max) return "";
            return "expected " + range + ", got '" + text + "'";
        },
        "NUMBER");
}

// A file name to write; an empty one would silently write nothing.
const CLI::Validator kFileName(
    [](std::string& text) -> std::string { return text.empty() ? "the file name is empty" : ""; },
    "FILE");

double parse_cpu_speed(const std::string& text) {
    if (text == "max") return 0;
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || !(value > 0) || value > 1000)
        throw CLI::ValidationError(
            "--cpu-speed", "expected a number above 0 (at most 1000) or 'max', got '" + text + "'");
    return value;
}

// "WxH", both even (yuv420p halves them) and within what the H.264 encoder takes.
std::pair<int, int> parse_record_size(const std::string& text) {
    int width = 0, height = 0;
    char x = 0, rest = 0;
    const bool read =
        std::sscanf(text.c_str(), "%d%c%d%c", &width, &x, &height, &rest) == 3 && x == 'x';
    if (!read || width < 64 || width > 7680 || height < 48 || height > 4320 || width % 2 ||
        height % 2)
        throw CLI::ValidationError(
            "--record-size",
            "expected WIDTHxHEIGHT, even numbers from 64x48 to 7680x4320, got '" + text + "'");
    return {width, height};
}

}  // namespace

machine::MachineConfig HostOptions::machine_config() const {
    machine::MachineConfig config;
    config.processor = processor;
    config.has_coprocessor = has_coprocessor;
    config.conventional_kb = memory_kb;
    config.cpu_speed = cpu_speed;
    config.time_of_day_cs = seed ? *seed : wall_clock_time_of_day_cs();
    config.has_sound_blaster = has_sound_blaster;
    config.has_opl2 = has_opl2;
    config.file_system = std::make_shared<DosDirectory>(
        data_dir.empty() ? program_data_directory() : std::filesystem::path(data_dir));
    return config;
}

std::vector<ScriptedKey> parse_key_list(const std::string& list) {
    std::vector<ScriptedKey> keys;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        const std::size_t colon = entry.find(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("'" + entry + "' is not SECONDS:KEY");
        const auto seconds = parse_number(entry.substr(0, colon));
        if (!seconds || *seconds < 0 || *seconds > kMaxVirtualSeconds)
            throw std::invalid_argument("'" + entry +
                                        "' does not start with a time in seconds (0 to " +
                                        plain(kMaxVirtualSeconds) + ")");
        const auto key = key_by_name(entry.substr(colon + 1));
        if (!key) throw std::invalid_argument("'" + entry + "' names no key");
        keys.push_back({machine::seconds_to_ps(*seconds), *key});
        start = end + 1;
    }
    std::stable_sort(keys.begin(), keys.end(), [](const ScriptedKey& a, const ScriptedKey& b) {
        return a.time_ps < b.time_ps;
    });
    return keys;
}

ParseResult parse_options(int argc, char** argv, const std::string& program_name,
                          const std::string& description, const ProgramOptions& own) {
    HostOptions o;
    CLI::App app{description, program_name};
    std::string keys_text, cpu_speed_text, processor_text = "386", record_size_text;
    bool no_fpu = false;
    bool no_sb = false;
    bool no_opl = false;
    app.add_flag("--headless", o.headless,
                 "No window; virtual time runs as fast as the host allows");
    app.set_version_flag("--version", program_name + " " + VGAFX_VERSION);
    app.add_option("--until", o.until_seconds,
                   "Switch the machine off at this virtual time (seconds)")
        ->check(number_from(0, kMaxVirtualSeconds, " seconds"));
    app.add_option("--keys", keys_text,
                   "Key presses at virtual times: SECONDS:KEY,SECONDS:KEY,...");
    app.add_option("--screenshot", o.screenshot_path,
                   "Write the display as a PNG at the end of the run")
        ->check(kFileName);
    app.add_option("--seed", o.seed, "The time of day (1/100 s since midnight) the run time reads");
    app.add_option("--cpu-speed", cpu_speed_text,
                   "CPU speed relative to the default machine, or 'max'");
    app.add_option("--scale", o.scale, "Window size as a multiple of 320x240")
        ->check(CLI::Range(1, 16));
    app.add_flag("--fullscreen", o.fullscreen, "Start in fullscreen (Alt+Enter toggles)");
    app.add_option("--processor", processor_text, "Emulated processor: 8086, 286 or 386")
        ->check(CLI::IsMember({"8086", "286", "386"}));
    app.add_flag("--no-fpu", no_fpu, "No numeric coprocessor");
    app.add_option("--memory-kb", o.memory_kb, "Conventional memory in KiB")
        ->check(CLI::Range(128, 640));
    app.add_flag("--no-sb", no_sb, "No sound card: its ports are unconnected");
    app.add_option(
           "--input", o.input,
           "What the sound card's line-in hears: loopback (the machine's own sound), silence, "
           "mic (real-time runs only) or a sound file, which is also heard")
        ->capture_default_str();
    app.add_option("--input-gain", o.input_gain_db,
                   "Line-in level in dB (default: +" +
                       std::to_string(std::lround(default_input_gain_db("loopback"))) +
                       " for loopback, 0 for the others)")
        ->check(number_from(-60, 60, " dB"));
    app.add_flag("--no-opl", no_opl, "No FM chip: its ports are unconnected");
    app.add_option("--wav", o.wav_path,
                   "Write the run's sound to this WAV file (16-bit mono, 49716 Hz)")
        ->check(kFileName);
    app.add_option("--opl-log", o.opl_log_path,
                   "Write every FM chip register write to this file (DOSBox Raw OPL 2.0, delays in "
                   "ms of virtual time)")
        ->check(kFileName);
    app.add_option("--vgm", o.vgm_path,
                   "Write the FM chip's register stream to this VGM file (version 1.51, YM3812, "
                   "the loop where the music comes round)")
        ->check(kFileName);
    app.add_option("--audio-device", o.audio_device,
                   "The sound device to play on, by name (see --list-devices)");
    app.add_option("--mic-device", o.mic_device,
                   "The recording device that --input mic hears, by name (see --list-devices)");
    app.add_flag("--list-devices", o.list_devices, "List the sound devices by name and end");
    CLI::Option* record =
        app.add_option("--record", o.record_path,
                       "Record the run as an MP4 video with its sound (H.264 and AAC)")
            ->check(kFileName);
    app.add_option("--record-size", record_size_text,
                   "The video's picture size, WIDTHxHEIGHT (default 1280x960)")
        ->needs(record);
    app.add_option(
           "--record-fps", o.record_fps,
           "The video's frame rate (default: one frame per refresh of the display, 70.09 a second)")
        ->check(CLI::Range(1, 240))
        ->needs(record);
    app.add_option("--data-dir", o.data_dir,
                   "The DOS current directory (default: the program's own directory)")
        ->check(CLI::ExistingDirectory);
    if (!own.host_options.empty()) {
        for (CLI::Option* option : app.get_options()) {
            const std::string name = option->get_single_name();
            if (name != "help" && name != "version" &&
                std::find(own.host_options.begin(), own.host_options.end(), name) ==
                    own.host_options.end())
                app.remove_option(option);
        }
    }
    if (own.add) own.add(app);
    try {
        app.parse(argc, argv);
        if (!keys_text.empty()) {
            try {
                o.keys = parse_key_list(keys_text);
            } catch (const std::invalid_argument& e) {
                throw CLI::ValidationError("--keys", e.what());
            }
        }
        if (!record_size_text.empty())
            std::tie(o.record_width, o.record_height) = parse_record_size(record_size_text);
        if (!cpu_speed_text.empty()) o.cpu_speed = parse_cpu_speed(cpu_speed_text);
        if (o.input == "mic" && o.headless)
            throw CLI::ValidationError(
                "--input", "mic records in real time and cannot be used with --headless");
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        return {std::nullopt, 0};
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& e) {
        std::cerr << program_name << ": " << e.what() << "\n";
        return {std::nullopt, 2};
    }
    o.processor = processor_text == "8086"  ? machine::ProcessorType::i8086
                  : processor_text == "286" ? machine::ProcessorType::i80286
                                            : machine::ProcessorType::i80386;
    o.has_coprocessor = !no_fpu;
    o.has_sound_blaster = !no_sb;
    o.has_opl2 = !no_opl;
    try {
        if (own.finish) own.finish(o);
    } catch (const CLI::ParseError& e) {
        std::cerr << program_name << ": " << e.what() << "\n";
        return {std::nullopt, 2};
    }
    return {o, 0};
}

}  // namespace host

#include "tools/radplay_program.h"

#include <cstdio>
#include <span>

#include "machine/machine.h"
#include "sound/rad_check.h"

namespace radplay {

namespace {

// What the program reads of a file: one segment, and a byte more to know that it was larger.
constexpr std::uint32_t kMostBytes = 0x10000 + 1;
constexpr std::uint16_t kReadChunk = 0x8000;

std::string hex2(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

std::string minutes(double seconds) {
    char text[32];
    const int whole = static_cast<int>(seconds);
    std::snprintf(text, sizeof text, "%d:%04.1f", whole / 60, seconds - whole / 60 * 60);
    return text;
}

}  // namespace

Program::Program(machine::Machine& machine, Settings settings,
                 std::function<void(const Progress&)> show)
    : crt(machine),
      rad(machine, [this](std::uint16_t ms) { crt.delay(ms); }),
      machine_(machine),
      settings_(std::move(settings)),
      show_(std::move(show)) {}

void Program::run() {
    load();
    check_or_refuse();
    if (settings_.info) return list();
    play();
}

void Program::fail(const std::string& message, std::uint8_t exit_code) {
    // On the standard error, so that a refusal is one line apart from what the screen shows.
    machine_.dos.write_standard_error("radplay: " + settings_.file_name + ": " + message + "\r\n");
    machine_.runtime.halt(exit_code);
}

void Program::load() {
    machine::TypedFiles& files = machine_.files;
    machine::TypedFile file;
    files.file_mode = 0;  // read only
    files.assign(file, settings_.file_name);
    files.reset(file);
    machine::Regs seek;
    seek.ax = 0x4202;  // to the end, for the size
    seek.bx = file.handle;
    machine_.cpu.interrupt(0x21, seek);
    file_size_ = std::uint32_t{seek.dx} << 16 | seek.ax;
    tune_size = std::min(file_size_, kMostBytes);
    files.seek(file, 0);

    machine::Regs allocate;
    allocate.set_ah(0x48);
    allocate.bx = static_cast<std::uint16_t>((tune_size + 15) / 16);
    machine_.cpu.interrupt(0x21, allocate);
    if (allocate.carry) fail("not enough memory for the tune", kExitNoMemory);
    tune = {allocate.ax, 0};
    for (std::uint32_t done = 0; done < tune_size; done += kReadChunk) {
        const auto chunk =
            static_cast<std::uint16_t>(std::min<std::uint32_t>(kReadChunk, tune_size - done));
        files.block_read(file, {static_cast<std::uint16_t>(tune.segment + done / 16), 0}, chunk);
    }
    files.close(file);
}

void Program::check_or_refuse() {
    try {
        layout_ = sound::check_rad(
            std::span<const std::uint8_t>(machine_.memory.at(tune), tune_size), file_size_);
    } catch (const sound::RadFault& fault) {
        fail(fault.what(), kExitRefused);
    }
    length_ =
        sound::measure_rad(std::span<const std::uint8_t>(machine_.memory.at(tune), tune_size));
}

void Program::list() {
    const sound::RadLayout& layout = layout_;
    auto& rt = machine_.runtime;
    rt.write_line(settings_.file_name + ": RAD version 1, " + std::to_string(tune_size) + " bytes");
    if (!layout.description.empty()) {
        const std::string text = sound::description_text(layout.description);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            rt.write_line("  " + text.substr(start, end - start));
        rt.write_line("  " + text.substr(start));
    }
    rt.write_line("Speed " + std::to_string(layout.speed()) + ", " +
                  (layout.normal_rate() ? "18.2" : "50") + " ticks a second");
    std::string instruments = "Instruments (" + std::to_string(layout.instruments.size()) + "):";
    for (const std::uint8_t n : layout.instruments) instruments += " " + std::to_string(n);
    rt.write_line(instruments);
    std::string order = "Order list (" + std::to_string(layout.order.size()) + "):";
    for (const std::uint8_t entry : layout.order)
        order += entry & 0x80 ? " ->" + std::to_string(entry & 0x7F) : " " + hex2(entry);
    rt.write_line(order);
    rt.write_line(length_.ticks ? "Length before it loops: " + minutes(length_.seconds()) + " (" +
                                      std::to_string(length_.ticks) + " ticks)"
                                : "Length before it loops: more than two hours");
}

void Program::play() {
    rad.muted = settings_.muted;
    rad.InstallRADTimer();
    if (rad.PlayRADPtr(tune) != sound::RADErrorNone) fail("no FM chip answered", kExitNoChip);
    machine::TimePs last_ps = machine_.cpu.now();
    machine::TimePs next_show_ps = last_ps;
    for (;;) {
        if (crt.key_pressed()) {
            const char key = crt.read_key();
            if (key == 0) crt.read_key();  // an extended key's scan code, dropped
            if (key == 27 || key == 'q' || key == 'Q') break;
            if (key == ' ') pause(!paused_);
        }
        if (settings_.loops && rad.passes >= settings_.loops && rad.SpeedCnt == 0) {
            // The next tick would begin another pass: the engine rests for it while the last
            // line's notes sound to its end.
            rad.RADIsPlaying = false;
            wait_for_tick();
            break;
        }
        const machine::TimePs now = machine_.cpu.now();
        if (!paused_) played_ps_ += now - last_ps;
        last_ps = now;
        if (show_ && now >= next_show_ps) {
            show_(progress());
            next_show_ps = now + kShowIntervalPs;
        }
        machine_.cpu.halt();
    }
    rad.StopRAD();
    if (show_) show_(progress());
}

void Program::wait_for_tick() {
    // Every interrupt moves the running sum at 50 a second, and the BIOS tick at the normal rate.
    const std::uint16_t sum = rad.TimerCnt;
    const std::uint32_t ticks = machine_.memory.read32(machine::Bios::kTickCount);
    while (rad.TimerCnt == sum && machine_.memory.read32(machine::Bios::kTickCount) == ticks)
        machine_.cpu.halt();
}

void Program::pause(bool on) {
    // The engine rests and the keys go up; they go down again as they were on the way on.
    machine_.cpu.cli();
    rad.RADIsPlaying = !on;
    for (std::uint8_t channel = 0; channel < sound::RADPas::kChannels; ++channel)
        rad.Adlib(static_cast<std::uint8_t>(0xB0 + channel),
                  on ? rad.OldB0[channel] & ~0x20 : rad.OldB0[channel]);
    machine_.cpu.sti();
    paused_ = on;
}

Progress Program::progress() const {
    Progress p;
    p.order_position = rad.OrderPos;
    p.order_size = rad.OrderSize;
    p.pattern = layout_.order[rad.OrderPos];
    p.line = rad.Line;
    p.elapsed_s = machine::ps_to_seconds(played_ps_);
    p.total_s = length_.ticks ? length_.seconds() : 0;
    p.loops = rad.passes;
    p.paused = paused_;
    return p;
}

}  // namespace radplay

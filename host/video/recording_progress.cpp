#include "host/video/recording_progress.h"

#include <unistd.h>

#include <cstdio>

namespace host {

namespace {
constexpr auto kInterval = std::chrono::milliseconds(250);
}  // namespace

RecordingProgress::RecordingProgress() : terminal_(isatty(STDERR_FILENO)) {}

RecordingProgress::~RecordingProgress() {
    if (shown_) std::fputc('\n', stderr);
}

void RecordingProgress::update(machine::TimePs now_ps, std::uint64_t size_bytes) {
    if (!terminal_) return;
    const Clock::time_point wall = Clock::now();
    if (wall < next_) return;
    next_ = wall + kInterval;
    shown_ = true;
    const double virtual_s = machine::ps_to_seconds(now_ps);
    const double wall_s = std::chrono::duration<double>(wall - start_).count();
    std::fprintf(stderr, "\rrecording: %.1f s of virtual time, %.1f times real time, %.1f MB ",
                 virtual_s, virtual_s / wall_s, static_cast<double>(size_bytes) / 1e6);
    std::fflush(stderr);
}

}  // namespace host

// Host time of the sound-reactive effect's frame, with the data files the build makes and a
// silent line-in (the follower at its top, so the beat digit is drawn at its largest).
#include <benchmark/benchmark.h>

#include <memory>

#include "audiodrom/audiodrom.h"
#include "host/files/dos_directory.h"
#include "machine/machine.h"

namespace {

void BM_AudiodromFrame(benchmark::State& state) {
    machine::MachineConfig config;
    config.file_system = std::make_shared<host::DosDirectory>(VGAFX_BIN_DIR);
    machine::Machine m(config);
    audiodrom::Program program(m);
    m.run([&] {
        program.start_up();
        for (auto _ : state) {
            program.frame();
            if (program.I > audiodrom::Program::kLastFrame) program.I = 0;
        }
    });
    state.counters["virtual_ms_per_frame"] = benchmark::Counter(
        machine::ps_to_seconds(m.cpu.now()) * 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AudiodromFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

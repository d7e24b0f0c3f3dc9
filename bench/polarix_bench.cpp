// One full pass of the pixel renderer (65536 DrawPoint calls) for each pattern with a formula, with
// CPU work free (--cpu-speed max), so the figure is the host's time for the arithmetic.
#include <benchmark/benchmark.h>

#include "machine/machine.h"
#include "polarix/renderer.h"

namespace {

void BM_DrawPointPass(benchmark::State& state) {
    machine::MachineConfig config;
    config.cpu_speed = 0;
    machine::Machine m(config);
    polarix::Renderer renderer(m);
    const auto pattern = static_cast<std::int16_t>(state.range(0));
    for (auto _ : state) {
        for (std::uint32_t c = 0; c < 65536; ++c)
            renderer.DrawPoint(pattern, static_cast<std::uint16_t>(c));
        benchmark::DoNotOptimize(m.vga.frame_buffer()[0]);
    }
}
BENCHMARK(BM_DrawPointPass)->DenseRange(-4, 26)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

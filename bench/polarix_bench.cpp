// Full passes of the pixel renderer (65536 DrawPoint calls) for each pattern with a formula, with
// CPU work free (--cpu-speed max), so the figure is the host's time for the arithmetic.
#include <benchmark/benchmark.h>

#include <memory>

#include "machine/machine.h"
#include "polarix/renderer.h"

namespace {

machine::MachineConfig free_cpu() {
    machine::MachineConfig config;
    config.cpu_speed = 0;
    return config;
}

void draw_pass(polarix::Renderer& renderer, std::int16_t pattern) {
    for (std::uint32_t c = 0; c < 65536; ++c)
        renderer.DrawPoint(pattern, static_cast<std::uint16_t>(c));
}

// A pass as the program draws it over and over: the points' plane coordinates are known from the
// first.
void BM_DrawPointPass(benchmark::State& state) {
    machine::Machine m(free_cpu());
    polarix::Renderer renderer(m);
    const auto pattern = static_cast<std::int16_t>(state.range(0));
    for (auto _ : state) {
        draw_pass(renderer, pattern);
        benchmark::DoNotOptimize(m.vga.frame_buffer()[0]);
    }
}
BENCHMARK(BM_DrawPointPass)->DenseRange(-4, 26)->Unit(benchmark::kMillisecond);

// The program's first pass, on a fresh renderer, which also works out the plane coordinates.
void BM_FirstPass(benchmark::State& state) {
    const auto pattern = static_cast<std::int16_t>(state.range(0));
    std::unique_ptr<machine::Machine> m;
    std::unique_ptr<polarix::Renderer> renderer;
    for (auto _ : state) {
        state.PauseTiming();
        renderer.reset();
        m = std::make_unique<machine::Machine>(free_cpu());
        renderer = std::make_unique<polarix::Renderer>(*m);
        state.ResumeTiming();
        draw_pass(*renderer, pattern);
        benchmark::DoNotOptimize(m->vga.frame_buffer()[0]);
    }
}
BENCHMARK(BM_FirstPass)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Throughput of the virtual PC and of the rotation effect on it.
#include <benchmark/benchmark.h>

#include <chrono>

#include "gyrolux/gyrolux.h"
#include "machine/machine.h"

namespace {

machine::MachineConfig at_speed(double speed) {
    machine::MachineConfig config;
    config.cpu_speed = speed;
    return config;
}

// Port reads through the bus from a device (the interrupt controller's mask register), with the
// timer and the display running beside them as in any program.
void BM_PortAccess(benchmark::State& state) {
    machine::Machine m;
    for (auto _ : state) benchmark::DoNotOptimize(m.in8(0x21));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortAccess);

// One gyrolux frame with CPU work free: the host time a frame costs.
void BM_GyroluxFrame(benchmark::State& state) {
    machine::Machine m(at_speed(0));
    m.bios.set_mode(0x13);
    gyrolux::Program program(m);
    for (auto _ : state) {
        program.draw_frame();
        ++program.I;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GyroluxFrame)->Unit(benchmark::kMillisecond);

// The whole program at the default speed: virtual seconds per wall second.
void BM_GyroluxHeadlessRun(benchmark::State& state) {
    constexpr double kVirtualSeconds = 10;
    for (auto _ : state) {
        machine::Machine m;
        machine::Event stop(m.scheduler, [] { throw machine::PowerOff{}; });
        stop.schedule(machine::seconds_to_ps(kVirtualSeconds));
        gyrolux::Program program(m);
        try {
            m.run([&] { program.run(); });
        } catch (const machine::PowerOff&) {
        }
    }
    state.counters["virtual_s_per_wall_s"] =
        benchmark::Counter(kVirtualSeconds * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GyroluxHeadlessRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

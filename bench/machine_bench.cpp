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

// The whole program, virtual seconds per wall second: at the default speed (argument 1), and with
// a CPU as fast as the host (argument 0, --cpu-speed max), whose work costs the host's own time.
void BM_GyroluxHeadlessRun(benchmark::State& state) {
    constexpr double kVirtualSeconds = 5;
    machine::MachineConfig config = at_speed(static_cast<double>(state.range(0)));
    if (state.range(0) == 0)
        config.host_clock_ps = [] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            return static_cast<machine::TimePs>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() * 1000);
        };
    for (auto _ : state) {
        machine::Machine m(config);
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
BENCHMARK(BM_GyroluxHeadlessRun)->ArgName("speed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// One update cycle of each gauge through the host, without drawing ("update/<gauge>") and
// with the host's drawing ("draw/<gauge>"): cycles per second and heap allocations per warm
// cycle (counted by replacing the global allocation functions, which the loaded modules'
// allocations go through too). The target is zero allocations.
//
//   build/default/bin/cycle_benchmark [--benchmark_filter=adimain]
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "host.h"
#include "reference.h"
#include "render.h"

namespace {

std::atomic<long> allocations{0};

std::filesystem::path module_dir() {
    const char* dir = std::getenv("GAUGE_MODULE_DIR");
    return dir && *dir ? dir : GAUGE_MODULE_DIR;
}

// Values that keep every gauge busy: working as its facts say (powered, lit, supplied), moving.
void set_flight_values(host::VariableStore& vars) {
    for (const bench::GaugeReference& reference : bench::gauge_references())
        for (const bench::WorkingValue& working : reference.working) vars.set(working.token, working.value);
    for (auto [token, value] : {std::pair{0x284u, 100.0}, {0x41u, 512.0}, {0x4Du, 2.0}, {0x50u, 5.0}, {0x80u, 8000.0},
                                {0xA3u, 8000.0}, {0x14Cu, 16383.0}, {0x14Bu, 1.0}})
        vars.set(token, value);
}

void update_cycle(benchmark::State& state, const char* gauge_name, bool drawing) {
    const auto file = module_dir() / (std::string(gauge_name) + ".so");
    if (!std::filesystem::exists(file)) {
        state.SkipWithError("module not built");
        return;
    }
    // The gauges run where they find their sound files; the sound itself goes nowhere.
    setenv("ALSOFT_DRIVERS", "null", 0);
    std::filesystem::current_path(module_dir().parent_path());
    host::Panel panel;
    std::unique_ptr<host::Renderer> renderer;
    if (drawing) renderer = std::make_unique<host::Renderer>(panel);
    panel.load(file).start();
    set_flight_values(panel.variables());
    for (int warm = 0; warm < 200; ++warm) panel.cycle();

    const long before = allocations.load();
    for (auto _ : state) panel.cycle();
    const long allocated = allocations.load() - before;
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_cycle"] =
        benchmark::Counter(double(allocated) / double(state.iterations()), benchmark::Counter::kDefaults);
}

const bool registered = [] {
    // Every gauge of the catalogue, which the build takes from the gauge folders.
    for (const bench::GaugeReference& reference : bench::gauge_references()) {
        benchmark::RegisterBenchmark((std::string("update/") + reference.name).c_str(), update_cycle, reference.name, false);
        benchmark::RegisterBenchmark((std::string("draw/") + reference.name).c_str(), update_cycle, reference.name, true);
    }
    return true;
}();

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();

// The whole panel: the ten gauges (or several copies of them) updated each cycle, without
// drawing and with the host's drawing, against a plain memcpy of the panel picture.
//
//   panel/update/<copies>      every input varied each cycle, nothing drawn; 2 copies are where
//                              the panel's code and module data stop fitting the first-level caches
//   panel/draw_steady          inputs held: the frame draws nothing that did not change
//   panel/draw_attitude        only pitch and bank vary: the attitude director redraws
//   panel/draw_changing/<c>    every input varied each cycle
//   panel/memcpy               copying the layout's whole picture once
//
// Each reports allocs_per_cycle: every malloc-family call of the process during the timed
// cycles (this binary replaces malloc, calloc, realloc and the aligned forms, so Cairo's,
// pixman's, fontconfig's and the modules' allocations count too). The target is zero.
//
//   build/default/bin/panel_benchmark [--benchmark_filter=draw]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "malloc_count.h"
#include "panel_rig.h"

namespace {

using rig::gauges;
using rig::module_dir;
using rig::Rig;
using rig::Varied;

void run(benchmark::State& state, Rig& rig, Varied varied) {
    const long before = malloc_count::allocations.load();
    for (auto _ : state) rig.cycle(varied);
    const long allocated = malloc_count::allocations.load() - before;
    state.SetItemsProcessed(state.iterations() * int64_t(rig.instances()));
    state.counters["allocs_per_cycle"] = double(allocated) / double(state.iterations());
    state.counters["gauges"] = double(rig.instances());
}

void panel_cycle(benchmark::State& state, bool drawing, Varied varied) {
    for (const std::string& gauge : gauges())
        if (!std::filesystem::exists(module_dir() / (gauge + ".so"))) {
            state.SkipWithError("modules not built");
            return;
        }
    Rig rig(int(state.range(0)), drawing);
    run(state, rig, varied);
}

void panel_memcpy(benchmark::State& state) {
    const bench::Layout layout = bench::read_layout(std::filesystem::path(SOURCE_DIR) / "bench" / "panel.json");
    const size_t bytes = size_t(layout.width) * size_t(layout.height) * 4;
    std::vector<unsigned char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

const bool registered = [] {
    benchmark::RegisterBenchmark("panel/update", panel_cycle, false, Varied::everything)->Arg(1)->Arg(2)->Arg(8);
    benchmark::RegisterBenchmark("panel/draw_steady", panel_cycle, true, Varied::nothing)->Arg(1);
    benchmark::RegisterBenchmark("panel/draw_attitude", panel_cycle, true, Varied::attitude)->Arg(1);
    benchmark::RegisterBenchmark("panel/draw_changing", panel_cycle, true, Varied::everything)->Arg(1)->Arg(8);
    benchmark::RegisterBenchmark("panel/memcpy", panel_memcpy);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();

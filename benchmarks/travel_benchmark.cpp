// What a step back costs on the live page: the demo layout's engine rebuilds the cycle before
// the latest from its journal, replaying every cycle since the panel was fresh (nothing is
// drawn meanwhile; the live page draws the picture once at the end).
//
//   travel/back/<cycles>          a person's edit every 100 cycles, nothing else
//   travel/back_flown/<cycles>    a feed sending 30 variables every cycle, each changing
//   travel/jump_1000/<cycles>     the timeline dragged 1,000 cycles back from the latest (or
//                                 Home, PgUp held): the cycle rebuilt and its picture drawn,
//                                 every gauge whole, as the live page then shows it
//
// Each reports the journal's entries. The session is run once before the timing.
//
//   build/default/bin/travel_benchmark [--benchmark_filter=flown]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "engine.h"
#include "layout.h"
#include "render.h"

namespace {

std::filesystem::path module_dir() {
    const char* dir = std::getenv("GAUGE_MODULE_DIR");
    return dir && *dir ? dir : GAUGE_MODULE_DIR;
}

struct Deaf : bench::EngineListener {
    void event(nlohmann::json) override {}
};

enum class Travel { back, back_flown, jump };

void travel(benchmark::State& state, Travel kind) {
    const bool flown = kind == Travel::back_flown;
    if (!std::filesystem::exists(module_dir() / "adimain.so")) {
        state.SkipWithError("modules not built");
        return;
    }
    // The gauges run where they find their sound files; the sound itself goes nowhere.
    setenv("ALSOFT_DRIVERS", "null", 0);
    std::filesystem::current_path(module_dir().parent_path());
    Deaf deaf;
    bench::Engine engine(
        bench::EngineOptions{.module_dir = module_dir(),
                             .layout = bench::read_layout(std::filesystem::path(SOURCE_DIR) / "bench" / "panel.json"),
                             .names = bench::read_element_names(module_dir()), .keep_journal = true},
        deaf);
    engine.apply(bench::SetVariable{0x87, 28}, bench::Source::person);
    engine.apply(bench::SetVariable{0xAA, 28}, bench::Source::person);
    const uint64_t cycles = uint64_t(state.range(0));
    while (engine.cycle() < cycles) {
        const uint64_t cycle = engine.cycle();
        if (flown)
            for (uint32_t token = 0x40; token < 0x40 + 30; ++token)
                engine.apply(bench::SetVariable{token, double(cycle % 97) + token}, bench::Source::feed);
        else if (cycle % 100 == 0)
            engine.apply(bench::SetVariable{0x4E, double(cycle % 30)}, bench::Source::person);
        engine.finish_cycle();
    }
    const uint64_t to = kind == Travel::jump ? cycles - 1000 : cycles - 1;
    for (auto _ : state) {
        engine.rebuild(to);
        if (kind == Travel::jump) {
            host::Renderer renderer(engine.panel());
            for (const auto& [id, gauge] : engine.gauges())
                if (gauge->installed()) renderer.draw(*gauge);
        }
        state.PauseTiming();
        engine.rebuild(cycles);
        state.ResumeTiming();
    }
    state.counters["journal_entries"] = double(engine.journal().size());
}

const bool registered = [] {
    for (const auto& [name, kind] : {std::pair{"travel/back", Travel::back}, std::pair{"travel/back_flown", Travel::back_flown},
                                     std::pair{"travel/jump_1000", Travel::jump}})
        benchmark::RegisterBenchmark(name, travel, kind)
            ->Arg(kind == Travel::jump ? 2000 : 1000)
            ->Arg(50000)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();

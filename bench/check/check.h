// panelbench check: explores what a gauge module does in states nobody scripted. Each case
// is a generated scenario played in a child process under a watchdog; the invariants
// (docs/check.md) are checked while it plays, and a case that breaks one is shrunk to the
// smallest scenario that still breaks it and written where `panelbench run` and
// `panelbench check --reproduce` replay it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace bench::check {

// A module to check: the gauge named in it, its file, and the folder the bench finds it in
// (with its .res and .elements).
struct Target {
    std::string gauge;
    std::filesystem::path module_dir;
};

struct Options {
    uint64_t seed = 1;
    std::optional<std::filesystem::path> reproduce_file;  // a scenario to replay, or
    std::optional<uint64_t> reproduce_seed;               // one case's seed to replay
    double seconds = 0;        // stop starting cases after this long (0: no limit)
    uint64_t cases = 40;       // input cases per gauge (0 with --seconds: until time runs out)
    int jobs = 1;              // cases played at once
    std::filesystem::path out; // reports and reproducers
    int strict = 2;            // 0 within the ranges, 1 beyond them, 2 special values too
    std::filesystem::path junit, json;
    double budget_seconds = 2;  // longest a routine or callback may take
    bool progress = true;       // a progress line on standard error
    // Where to write the cases as scenarios instead of playing them (empty: play them), for
    // replaying them where check's children do not exist (the Windows files under Wine).
    std::filesystem::path write_cases;
    // Read the line and branch counters of a module built with them (the coverage preset):
    // report what the cases reached of the gauge's sources and steer the cases toward the rest.
    bool coverage = false;
};

// Checks every target; writes the summary to `report`. Returns 0 when every case held.
int run_check(const std::vector<Target>& targets, const Options& options, std::ostream& report);

}  // namespace bench::check

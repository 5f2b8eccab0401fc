// What a check run found, for people (a progress line, a one-screen summary) and for CI
// (JUnit XML with one testcase per gauge and invariant, and JSON).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"

namespace bench::check {

struct Failure {
    std::string gauge;
    Finding finding;
    uint64_t seed = 0;
    std::filesystem::path reproducer;  // empty when none was written
    uint64_t cases = 1;               // cases that broke the same invariant
};

// How often a rule's condition came up over the cases, and in how many of them.
struct RuleTally {
    std::string rule, says;
    uint64_t came_up = 0, held = 0, cases = 0;
};

// What the cases played: areas clicked, kinds of values given, reloads.
struct Exercised {
    uint64_t lifecycle_cases = 0, reloads = 0, clicks = 0, named_writes = 0, shared_writes = 0;
    size_t areas = 0;                            // the areas the gauge has
    std::map<size_t, uint64_t> area_clicks;      // clicks per area (its index in the surface, from 1)
    std::map<std::string, uint64_t> values;      // values set, ramped or written, by kind
    void add(const Scenario& scenario, const Surface& surface);
};

// What the cases reached of the gauge's own sources (check --coverage).
struct CoverageSeen {
    bool measured = false;  // false: no counters were found (a module built without them)
    size_t lines = 0, lines_reached = 0, branches = 0, branches_taken = 0;
    uint64_t varied_cases = 0;  // cases made by varying one that reached new lines
    std::vector<std::pair<std::string, std::string>> unreached;  // per file: line ranges
};

struct GaugeResult {
    std::string gauge;
    uint64_t cases = 0;
    double seconds = 0;             // the time its cases took, shrinking included
    std::vector<Failure> failures;  // one per invariant broken
    std::vector<std::string> notes;  // what could not be checked
    std::vector<RuleTally> rules;    // its rules, in file order
    Exercised exercised;
    CoverageSeen coverage;
};

// One gauge's line: held or FAILED, its cases and how many a second were played.
std::string gauge_line(const GaugeResult& result);
// The invariant a broken rule is reported as ("rule.reading").
std::string rule_invariant(const std::string& rule);

void write_summary(const std::vector<GaugeResult>& results, double seconds, std::ostream& out);
void write_junit(const std::vector<GaugeResult>& results, const std::filesystem::path& file);
void write_json(const std::vector<GaugeResult>& results, const std::filesystem::path& file);

}  // namespace bench::check

// What a check run found, for people (a progress line, a one-screen summary) and for CI
// (JUnit XML with one testcase per gauge and invariant, and JSON).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>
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

struct GaugeResult {
    std::string gauge;
    uint64_t cases = 0;
    double seconds = 0;             // the time its cases took, shrinking included
    std::vector<Failure> failures;  // one per invariant broken
    std::vector<std::string> notes;  // what could not be checked
};

// One gauge's line: held or FAILED, its cases and how many a second were played.
std::string gauge_line(const GaugeResult& result);
void write_summary(const std::vector<GaugeResult>& results, double seconds, std::ostream& out);
void write_junit(const std::vector<GaugeResult>& results, const std::filesystem::path& file);
void write_json(const std::vector<GaugeResult>& results, const std::filesystem::path& file);

}  // namespace bench::check

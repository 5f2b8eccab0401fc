#include "report.h"

#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <algorithm>

namespace bench::check {
namespace {

const Failure* failure_of(const GaugeResult& result, const std::string& invariant) {
    for (const Failure& failure : result.failures)
        if (failure.finding.invariant == invariant) return &failure;
    return nullptr;
}

std::string where(const Failure& failure) {
    std::string text = failure.gauge + ": " + failure.finding.invariant;
    if (!failure.finding.routine.empty()) text += " in " + failure.finding.routine;
    text += " at cycle " + std::to_string(failure.finding.cycle) + ", seed " + std::to_string(failure.seed);
    if (!failure.finding.detail.empty()) text += ": " + failure.finding.detail;
    return text;
}

std::string xml(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '&': escaped += "&amp;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += (unsigned char)c < 0x20 && c != '\n' ? ' ' : c;
        }
    }
    return escaped;
}

// The invariants a report lists for a gauge: all of them, and anything else found.
std::vector<std::string> listed(const GaugeResult& result) {
    std::vector<std::string> names;
    for (const InvariantInfo& info : invariants()) names.push_back(info.name);
    for (const Failure& failure : result.failures)
        if (std::find(names.begin(), names.end(), failure.finding.invariant) == names.end())
            names.push_back(failure.finding.invariant);
    return names;
}

}  // namespace

std::string gauge_line(const GaugeResult& result) {
    std::ostringstream out;
    out << (result.failures.empty() ? "held  " : "FAILED") << " " << std::left << std::setw(14) << result.gauge
        << std::right << result.cases << " cases";
    if (result.seconds > 0)
        out << " (" << std::fixed << std::setprecision(1) << double(result.cases) / result.seconds << " a second)";
    out << (result.failures.empty() ? ", every invariant held" : "");
    return out.str();
}

void write_summary(const std::vector<GaugeResult>& results, double seconds, std::ostream& out) {
    size_t failed = 0;
    for (const GaugeResult& result : results) {
        out << gauge_line(result) << "\n";
        for (const Failure& failure : result.failures) {
            out << "  " << where(failure);
            if (failure.cases > 1) out << " (" << failure.cases << " cases)";
            out << "\n";
            if (!failure.reproducer.empty())
                out << "    reproduce: panelbench check --reproduce " << failure.reproducer.string() << "\n";
        }
        for (const std::string& note : result.notes) out << "  note: " << note << "\n";
        failed += !result.failures.empty();
    }
    out << results.size() - failed << " of " << results.size() << " gauges held every invariant (" << std::fixed
        << std::setprecision(1) << seconds << " s)\n";
}

void write_junit(const std::vector<GaugeResult>& results, const std::filesystem::path& file) {
    size_t tests = 0, failures = 0;
    std::ostringstream cases;
    for (const GaugeResult& result : results)
        for (const std::string& invariant : listed(result)) {
            ++tests;
            cases << "  <testcase classname=\"check." << xml(result.gauge) << "\" name=\"" << xml(invariant) << "\">";
            if (const Failure* failure = failure_of(result, invariant)) {
                ++failures;
                cases << "<failure message=\"" << xml(where(*failure)) << "\">" << xml(where(*failure));
                if (!failure->reproducer.empty()) cases << "\nreproducer: " << xml(failure->reproducer.string());
                cases << "</failure>";
            }
            cases << "</testcase>\n";
        }
    std::ofstream out(file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"panelbench check\" tests=\"" << tests
        << "\" failures=\"" << failures << "\">\n"
        << cases.str() << "</testsuite>\n";
}

void write_json(const std::vector<GaugeResult>& results, const std::filesystem::path& file) {
    nlohmann::json gauges = nlohmann::json::array();
    for (const GaugeResult& result : results) {
        nlohmann::json failures = nlohmann::json::array();
        for (const Failure& failure : result.failures)
            failures.push_back({{"invariant", failure.finding.invariant}, {"routine", failure.finding.routine},
                                {"cycle", failure.finding.cycle}, {"detail", failure.finding.detail},
                                {"seed", failure.seed}, {"cases", failure.cases},
                                {"reproducer", failure.reproducer.string()}});
        gauges.push_back({{"gauge", result.gauge}, {"cases", result.cases}, {"held", result.failures.empty()},
                          {"failures", failures}, {"notes", result.notes}});
    }
    std::ofstream(file) << nlohmann::json{{"gauges", gauges}}.dump(2) << "\n";
}

}  // namespace bench::check

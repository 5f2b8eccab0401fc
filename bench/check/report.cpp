/*
 * Counts what each played case exercised and turns a run's per-gauge results into a plain-text
 * summary, a JUnit XML file and a JSON file. Exercised::add is fed once per case with that case's
 * scenario and the gauge's discovered surface, so its counters grow across a gauge's cases. The
 * three writers read the same GaugeResult list independently. The summary and the XML describe a
 * failure with the same text, built by one helper. The XML has one testcase per gauge and listed
 * invariant.
 */
#include "report.h"

#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <algorithm>
#include <cmath>

namespace bench::check {

// A rule named "reading" is reported under the invariant "rule.reading", which is the name the
// writers look up in failures.
std::string rule_invariant(const std::string& rule) { return "rule." + rule; }

namespace {

// A value as the report counts it: what kind of number a gauge was given.
const char* kind_of_value(double v) {
    // The order decides the kind. NaN goes first because it compares unequal to everything. Size
    // is tested before sign, so -2e6 counts as "huge", and -3 counts as "negative" rather than
    // "whole". 2.5 is a "fraction" and 1e-310 is "denormal".
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return "infinite";
    if (v == 0) return "zero";
    if (std::fpclassify(v) == FP_SUBNORMAL) return "denormal";
    if (std::fabs(v) >= 1e6) return "huge";
    if (v < 0) return "negative";
    return v == std::trunc(v) ? "whole" : "fraction";
}

}  // namespace

// The area count is assigned, not added, because the surface is the same for every case of a
// gauge. The lifecycle flag adds at most one per scenario, however many kills match.
void Exercised::add(const Scenario& scenario, const Surface& surface) {
    areas = surface.areas.size();
    bool lifecycle = false;
    for (const Step& step : scenario.steps)
        for (const Action& action : step.actions) {
            if (auto* set = std::get_if<SetVariable>(&action)) ++values[kind_of_value(set->value)];
            if (auto* ramp = std::get_if<RampVariable>(&action)) ++values[kind_of_value(ramp->to)];
            if (auto* named = std::get_if<WriteNamed>(&action)) ++named_writes, ++values[kind_of_value(named->value)];
            if (std::holds_alternative<WriteShared>(action)) ++shared_writes;
            if (std::holds_alternative<ReloadGauge>(action)) ++reloads;
            // A kill of a gauge whose name is longer than two characters and ends in "_2" (for
            // example "fuel_2") marks the case. A gauge named just "_2" does not.
            if (auto* kill = std::get_if<KillGauge>(&action); kill && kill->gauge.size() > 2 &&
                                                             kill->gauge.compare(kill->gauge.size() - 2, 2, "_2") == 0)
                lifecycle = true;
            if (auto* click = std::get_if<Click>(&action)) {
                ++clicks;
                for (size_t a = 0; a < surface.areas.size(); ++a) {
                    const Area& area = surface.areas[a];
                    // & binds tighter than &&, so the flag test is a nonzero mask of shared bits.
                    // The box is half-open: with x=10 and width=5, a click at x=15 misses. Only
                    // the first matching area in surface order is credited.
                    if (area.flags & click->flags && click->x >= area.x && click->x < area.x + area.width &&
                        click->y >= area.y && click->y < area.y + area.height) {
                        // Keys start at 1. The map's size is the number of distinct areas ever
                        // hit, which the summary prints as "areas hit N of M".
                        ++area_clicks[a + 1];
                        break;
                    }
                }
            }
        }
    lifecycle_cases += lifecycle;
}

namespace {

// Returns the first failure naming that invariant, or null. The pointer stays valid only while
// result and its failures vector are unchanged.
const Failure* failure_of(const GaugeResult& result, const std::string& invariant) {
    for (const Failure& failure : result.failures)
        if (failure.finding.invariant == invariant) return &failure;
    return nullptr;
}

// For example: "fuel: rule.reading in update at cycle 12, seed 7: detail". The routine part and
// the detail part are left out when empty.
std::string where(const Failure& failure) {
    std::string text = failure.gauge + ": " + failure.finding.invariant;
    if (!failure.finding.routine.empty()) text += " in " + failure.finding.routine;
    text += " at cycle " + std::to_string(failure.finding.cycle) + ", seed " + std::to_string(failure.seed);
    if (!failure.finding.detail.empty()) text += ": " + failure.finding.detail;
    return text;
}

// Escapes the characters that would end an attribute or start markup. Control characters below
// 0x20, apart from newline, become spaces. The cast to unsigned char lets bytes of 0x80 and above
// (UTF-8) pass through unchanged.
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
    // Built-in invariants come first, then the gauge's rules, then any other invariant a failure
    // names. Only the failure-named ones are checked against what is already listed.
    std::vector<std::string> names;
    for (const InvariantInfo& info : invariants()) names.push_back(info.name);
    for (const RuleTally& rule : result.rules) names.push_back(rule_invariant(rule.rule));
    for (const Failure& failure : result.failures)
        if (std::find(names.begin(), names.end(), failure.finding.invariant) == names.end())
            names.push_back(failure.finding.invariant);
    return names;
}

}  // namespace

std::string gauge_line(const GaugeResult& result) {
    std::ostringstream out;
    // "held  " is padded to the width of "FAILED", and names are left-aligned in 14 columns, so
    // the counts line up from one gauge to the next.
    out << (result.failures.empty() ? "held  " : "FAILED") << " " << std::left << std::setw(14) << result.gauge
        << std::right << result.cases << " cases";
    // The rate is printed only when a time was recorded, so zero seconds never divides. For
    // example, 300 cases in 12 s prints "25.0 a second".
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
        const Exercised& seen = result.exercised;
        out << "  exercised: " << seen.lifecycle_cases << " lifecycle case(s), " << seen.reloads << " reloads, "
            << seen.clicks << " clicks, areas hit " << seen.area_clicks.size() << " of " << seen.areas << ", "
            << seen.named_writes << " named and " << seen.shared_writes << " shared writes; values:";
        for (const auto& [kind, n] : seen.values) out << " " << kind << " " << n;
        out << "\n";
        if (!result.rules.empty()) {
            size_t exercised = 0;
            // A rule counts as exercised when its condition came up at least once. Rules that
            // never came up each get their own warning line below.
            for (const RuleTally& rule : result.rules) exercised += rule.came_up > 0;
            out << "  rules: " << exercised << " of " << result.rules.size() << " exercised\n";
            for (const RuleTally& rule : result.rules)
                if (rule.came_up == 0) out << "  warning: rule " << rule.rule << " never exercised (\"" << rule.says << "\")\n";
        }
        // The coverage lines appear only when counters were found in the module.
        if (const CoverageSeen& reach = result.coverage; reach.measured) {
            out << "  coverage: " << reach.lines_reached << " of " << reach.lines << " lines, " << reach.branches_taken
                << " of " << reach.branches << " branches reached (" << reach.varied_cases
                << " cases varied from ones that reached new lines)\n";
            for (const auto& [file, lines] : reach.unreached) out << "    not reached: " << file << " " << lines << "\n";
        }
        for (const std::string& note : result.notes) out << "  note: " << note << "\n";
        // The bool adds 0 or 1, so failed counts gauges with any failure, not failures.
        failed += !result.failures.empty();
    }
    out << "invariants checked:";
    for (const InvariantInfo& info : invariants()) out << " " << info.name;
    out << ", and each gauge's rules\n";
    // The std::fixed and precision set here stay in effect on out after this returns.
    out << results.size() - failed << " of " << results.size() << " gauges held every invariant (" << std::fixed
        << std::setprecision(1) << seconds << " s)\n";
}

// The cases are gathered in memory first because the totals belong in the opening testsuite tag,
// which has to be written before them.
void write_junit(const std::vector<GaugeResult>& results, const std::filesystem::path& file) {
    size_t tests = 0, failures = 0;
    std::ostringstream cases;
    for (const GaugeResult& result : results)
        for (const std::string& invariant : listed(result)) {
            ++tests;
            cases << "  <testcase classname=\"check." << xml(result.gauge) << "\" name=\"" << xml(invariant) << "\">";
            if (const Failure* failure = failure_of(result, invariant)) {
                ++failures;
                // The same line is used as the message attribute and as the element text. The
                // reproducer path is added to the text only.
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

// Writes one object per gauge. The per-area click keys are turned into strings because JSON object
// keys must be strings, while the values-by-kind map becomes an object directly.
void write_json(const std::vector<GaugeResult>& results, const std::filesystem::path& file) {
    nlohmann::json gauges = nlohmann::json::array();
    for (const GaugeResult& result : results) {
        nlohmann::json failures = nlohmann::json::array();
        for (const Failure& failure : result.failures)
            failures.push_back({{"invariant", failure.finding.invariant}, {"routine", failure.finding.routine},
                                {"cycle", failure.finding.cycle}, {"detail", failure.finding.detail},
                                {"seed", failure.seed}, {"cases", failure.cases},
                                {"reproducer", failure.reproducer.string()}});
        nlohmann::json rules = nlohmann::json::array();
        for (const RuleTally& rule : result.rules)
            rules.push_back({{"rule", rule.rule}, {"says", rule.says}, {"came_up", rule.came_up}, {"held", rule.held},
                             {"cases", rule.cases}});
        const Exercised& seen = result.exercised;
        nlohmann::json areas = nlohmann::json::object();
        for (const auto& [area, n] : seen.area_clicks) areas[std::to_string(area)] = n;
        nlohmann::json invariants_checked = nlohmann::json::array();
        for (const InvariantInfo& info : invariants()) invariants_checked.push_back(info.name);
        gauges.push_back({{"gauge", result.gauge}, {"cases", result.cases}, {"held", result.failures.empty()},
                          {"failures", failures}, {"notes", result.notes}, {"invariants", invariants_checked},
                          {"rules", rules},
                          {"exercised", {{"lifecycle_cases", seen.lifecycle_cases}, {"reloads", seen.reloads},
                                         {"clicks", seen.clicks}, {"areas", seen.areas}, {"area_clicks", areas},
                                         {"named_writes", seen.named_writes}, {"shared_writes", seen.shared_writes},
                                         {"values", seen.values}}}});
        // The "coverage" key exists only for measured gauges, so a reader must allow for it to be
        // absent.
        if (const CoverageSeen& reach = result.coverage; reach.measured) {
            nlohmann::json unreached = nlohmann::json::object();
            for (const auto& [file, lines] : reach.unreached) unreached[file] = lines;
            gauges.back()["coverage"] = {{"lines", reach.lines}, {"lines_reached", reach.lines_reached},
                                         {"branches", reach.branches}, {"branches_taken", reach.branches_taken},
                                         {"varied_cases", reach.varied_cases}, {"not_reached", unreached}};
        }
    }
    // The file is overwritten, indented by two spaces, and ends with a newline.
    std::ofstream(file) << nlohmann::json{{"gauges", gauges}}.dump(2) << "\n";
}

}  // namespace bench::check

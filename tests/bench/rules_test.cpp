// The rules' expressions: what they read of a cycle and the cycles before it, how C's
// precedence and NaN comparisons come out, and the mistakes a rules file is told of. And rules
// held over a gauge's cycles: each timing word the cycle before, at and after its bound, and
// what an element's visibility means.
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "expression.h"
#include "rules.h"
#include "test_support.h"

namespace {

using bench::rules::Frame;
using bench::rules::History;
using bench::rules::Names;
using bench::rules::parse_expression;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A history of one variable (oil_used) and one click area, oldest first.
History history_of(const std::vector<double>& oil_used, const std::vector<bool>& clicked) {
    History history(8);
    for (size_t i = 0; i < oil_used.size(); ++i) {
        Frame& frame = history.push();
        frame.variables = {oil_used[i]};
        frame.clicks.clear();
        if (clicked[i]) frame.clicks.push_back(1);
        frame.loaded = i + 1;
    }
    return history;
}

TEST(RuleExpressions, ReadTheCycleAndTheCyclesBefore) {
    const History history = history_of({5, 7, nan, 9}, {false, true, false, false});
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"1 + 2 * 3 == 7 && !(2 > 3)", 1},
        {"10 - 4 - 3", 3},
        {"oil_used", 9},
        {"prev(oil_used)", nan},
        {"prev(oil_used, 2)", 7},
        {"prev(oil_used, 9)", nan},
        {"prev(oil_used) > 0 || prev(oil_used) <= 0", 0},  // NaN compares false both ways
        {"isnan(prev(oil_used)) ? -1 : 1", -1},
        {"since(!isnan(oil_used))", 1},
        {"since(oil_used > 0)", 1},
        {"ago(click(1))", 2},
        {"ago(oil_used > 100)", 1e9},
        {"loaded()", 4},
        {"clamp(oil_used, 0, 8) + min(1, 2) - max(1, 2)", 7},
        {"table(oil_used, 0, 0, 10, 100)", 90},
        {"table(20, 0, 0, 10, 100)", 100},
        {"f32(1e300)", double(FLT_MAX)},
        {"f32(-Infinity)", -HUGE_VAL},
        {"trunc(-2.5) + floor(-2.5)", -5},
        {"0x10145 == 65861", 1},
    };
    for (const Case& c : cases) {
        Names names;
        names.tokens = {0x284};
        const auto expression = parse_expression(c.text, names);
        const double got = expression(history);
        if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(got)) << c.text << " gave " << got;
        else EXPECT_DOUBLE_EQ(got, c.value) << c.text;
    }
}

TEST(RuleExpressions, AgoIsUnknownOnceTheCyclesKeptRunOut) {
    History history(2);
    for (int i = 0; i < 3; ++i) history.push().clicks.clear();
    Names names;
    EXPECT_TRUE(std::isnan(parse_expression("ago(click(1))", names)(history)));
}

TEST(RuleExpressions, MistakesAreToldWhere) {
    const char* wrong[] = {
        "oil_used +",           // a value missing
        "no_such_variable > 1",
        "value(no_such_element)",
        "clamp(1, 2)",          // too few arguments
        "prev(oil_used, 0)",
        "(1 + 2",
        "itself",
    };
    for (const char* text : wrong) {
        Names names;
        names.defines["itself"] = "itself + 1";
        EXPECT_THROW(parse_expression(text, names), std::invalid_argument) << text;
    }
}

// A rule of the landing-gear lamps held over `cycles` updates of the gauge alone; `sets`
// gives, per cycle, the variables set before its update.
std::vector<bench::rules::Broken> hold(const std::string& rule, const std::multimap<uint64_t, std::pair<uint32_t, double>>& sets,
                                       uint64_t cycles) {
    test_support::PanelWithGauge lamps("gearlights");
    bench::Layout layout;
    layout.gauges.push_back({.name = "gearlights", .x = 0, .y = 0, .id = ""});
    bench::rules::Holder holder(layout, "gearlights", bench::rules::parse_rules("gearlights", R"({"rules": [)" + rule + "]}"));
    const std::map<std::string, host::Gauge*> gauges{{"gearlights", &lamps.gauge}};
    const std::vector<bench::Action> actions;
    const std::vector<std::pair<std::string, bool>> sounds;
    for (uint64_t cycle = 0; cycle < cycles; ++cycle) {
        const auto [first, last] = sets.equal_range(cycle);
        for (auto set = first; set != last; ++set) lamps.set(set->second.first, set->second.second);
        lamps.cycle();
        holder.cycle({lamps.panel, gauges, cycle, actions, sounds});
    }
    return holder.broken();
}

constexpr uint32_t left_lever = 0x80, right_lever = 0xA3, gear_gate = 0x14B, gear_extension = 0x14C;
constexpr uint64_t no_break = ~uint64_t(0);

// The condition (left_lever at 1) holds at cycle 3 alone; what is expected (right_lever at 1)
// is seen over the cycles given. A broken rule is told at the cycle its bound ran out.
TEST(RulesHeld, EachTimingWordTheCycleBeforeAtAndAfterItsBound) {
    struct Case {
        const char* timing;
        uint64_t seen_from, seen_to;  // right_lever is 1 over these cycles
        uint64_t broken_at;           // or no_break
    };
    const Case cases[] = {
        {R"("after": 2)", 4, 4, 5},
        {R"("after": 2)", 5, 5, no_break},
        {R"("after": 2)", 6, 6, 5},
        {R"("after": 1, "within": 2)", 3, 3, 6},
        {R"("after": 1, "within": 2)", 6, 6, no_break},
        {R"("after": 1, "within": 2)", 7, 7, 6},
        {R"("for": 3)", 3, 4, 5},
        {R"("for": 3)", 3, 5, no_break},
        {R"("for": 3)", 3, 6, no_break},
        {R"("for": 3)", 4, 5, 3},
        {R"("for": 3, "exactly": true)", 3, 4, 5},
        {R"("for": 3, "exactly": true)", 3, 5, no_break},
        {R"("for": 3, "exactly": true)", 3, 6, 6},
        {R"("after": 1, "for": 2, "exactly": true)", 5, 5, 4},
        {R"("after": 1, "for": 2, "exactly": true)", 4, 5, no_break},
        {R"("after": 1, "for": 2, "exactly": true)", 4, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.timing) + ", seen " + std::to_string(c.seen_from) + ".." + std::to_string(c.seen_to));
        std::multimap<uint64_t, std::pair<uint32_t, double>> sets{{3, {left_lever, 1}}, {4, {left_lever, 0}},
                                                                  {c.seen_from, {right_lever, 1}}, {c.seen_to + 1, {right_lever, 0}}};
        const auto broken = hold(R"({"name": "timed", "says": "", "when": "left_lever == 1", )" + std::string(c.timing) +
                                     R"(, "expect": {"holds": "right_lever == 1"}})",
                                 sets, 12);
        if (c.broken_at == no_break) {
            EXPECT_TRUE(broken.empty()) << broken.front().text();
            continue;
        }
        ASSERT_EQ(broken.size(), 1u);
        EXPECT_EQ(broken[0].since, 3u) << broken[0].text();
        EXPECT_EQ(broken[0].cycle, c.broken_at) << broken[0].text();
    }
}

// A lamp is seen as what is drawn: an icon at -1 shows no picture though its hidden bit is clear.
TEST(RulesHeld, AnElementIsVisibleWhenItIsDrawn) {
    struct Case {
        double extension;  // below 1700 the nose column is dark (-1), from 1700 red (0)
        const char* expect;
    };
    const Case cases[] = {
        {0, R"({"element": "nose_column", "visible": false})"},
        {0, R"({"holds": "!visible(nose_column) && value(nose_column) == -1"})"},
        {5000, R"({"element": "nose_column", "visible": true})"},
        {5000, R"({"holds": "visible(nose_column) && value(nose_column) == 0"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        const auto broken = hold(R"({"name": "lamp", "says": "", "when": "loaded() >= 3", "expect": )" + std::string(c.expect) + "}",
                                 {{0, {left_lever, 1}}, {0, {gear_gate, 1}}, {0, {gear_extension, c.extension}}}, 6);
        EXPECT_TRUE(broken.empty()) << broken.front().text();
    }
}

}  // namespace

// The rules' expressions: what they read of a cycle and the cycles before it, how C's
// precedence and NaN comparisons come out, and the mistakes a rules file is told of.
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "expression.h"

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

}  // namespace

// The expressions of a rule: arithmetic, comparisons and logic in C's notation over what the
// gauge reads and shows in one cycle and the cycles before it.
//
//   oil_supply != 0 && !(oil_used > 0)          simulator variables by their scenario names
//   FD_XBAR == 4 ? 0 : -1                       named variables, the shared word by its name
//   value(pitch_bar) / visible(ga_light)        what an element of the gauge shows (channel 0,
//   value(speed_pointer, 1)                     or the one given)
//   click(3)                                    a click landed on the facts' area 3 (from 1)
//   sent(0x1011C), sent_value(0x1011C), sent_any()   key events sent in the cycle
//   prev(x), prev(x, n)                         x as it was n cycles before (NaN before the run)
//   since(c)                                    cycles in a row c has held, this one included
//   ago(c)                                      cycles since c last held (0: now; 1e9: never)
//   loaded()                                    updates since the gauge was loaded (1 at the first)
//   isnan abs min max clamp floor trunc round f32 table(x, x0, y0, x1, y1, ...)
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bench::rules {

// What a rule may read of one cycle of one placement.
struct Frame {
    uint64_t cycle = 0;
    uint64_t loaded = 0;  // updates since the gauge was loaded
    std::vector<double> variables;  // by the index the expressions were given (Names::tokens)
    std::vector<double> named;      // likewise (Names::named)
    double shared = 0;
    std::vector<std::array<double, 3>> values;  // by element index
    std::vector<bool> visible;
    std::vector<int> clicks;  // areas (from 1) clicked
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    std::vector<std::pair<std::string, bool>> sounds;
};
// Most recent first.
using History = std::deque<Frame>;

// What names mean to the expressions of one gauge; parsing adds the variables it meets.
struct Names {
    std::vector<std::string> elements;  // in tree order
    std::string shared;                 // the gauge's shared word, if any
    std::vector<uint32_t> tokens;       // simulator variables read, in index order
    std::vector<std::string> named;     // named variables read, in index order
};

struct Node;
struct Expression {
    std::shared_ptr<const Node> root;
    std::string text;
    double operator()(const History& history, size_t back = 0) const;
    explicit operator bool() const { return root != nullptr; }
};

// Throws std::invalid_argument saying what is wrong and where.
Expression parse_expression(const std::string& text, Names& names);

// The constants variables are compared with in `expression`, per token / named / shared, and
// the cycle counts compared with since(), ago() and loaded().
struct Thresholds {
    std::vector<std::pair<uint32_t, double>> tokens;
    std::vector<std::pair<std::string, double>> named;
    std::vector<double> shared;
    std::vector<double> cycles;
};
void thresholds_of(const Expression& expression, const Names& names, Thresholds& out);

}  // namespace bench::rules

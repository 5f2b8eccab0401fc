// The expressions of a rule: arithmetic, comparisons and logic in C's notation over what the
// gauge reads and shows in one cycle and the cycles before it.
//
//   oil_supply != 0 && !(oil_used > 0)          simulator variables by their scenario names
//   FD_XBAR == 4 ? 0 : -1                       named variables, the shared word by its name
//   value(pitch_bar) / visible(ga_light)        what an element of the gauge shows (channel 0,
//   value(speed_pointer, 1)                     or the one given)
//   click(3)                                    a click landed on the facts' area 3 (from 1)
//   click_x(), click_y()                        where the cycle's click was, in the gauge's pixels
//   sent(0x1011C), sent_value(0x1011C), sent_any()   key events sent in the cycle
//   prev(x), prev(x, n)                         x as it was n cycles before (NaN before the run)
//   since(c)                                    cycles in a row c has held, this one included
//   ago(c)                                      cycles since c last held (0: now; 1e9: never;
//                                               NaN: not in the cycles kept, which a long run lets go)
//   loaded()                                    updates since the gauge was loaded (1 at the first)
//   isnan abs min max clamp floor trunc round table(x, x0, y0, x1, y1, ...)
//   f32(x)                                      x kept as a 32-bit float; a finite value beyond
//                                               its range is held at its largest, as a careful
//                                               gauge keeps it (the bare conversion is undefined)
#pragma once

#include <array>
#include <cstdint>
#include <algorithm>
#include <map>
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
    double click_x = 0, click_y = 0;  // the last click on the gauge in the cycle, in its pixels (NaN: none)
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    std::vector<std::pair<std::string, bool>> sounds;
};
// The cycles kept, most recent first: a ring of frames made once, whose storage each new cycle
// reuses, so that holding rules allocates nothing that grows with the run.
class History {
public:
    explicit History(size_t capacity = 1) : frames_(capacity) {}
    // Makes every frame's storage now, for `names` (a run's heap then stays as it is).
    void reserve(size_t variables, size_t named, size_t elements) {
        for (Frame& frame : frames_) {
            frame.variables.reserve(variables);
            frame.named.reserve(named);
            frame.values.reserve(elements);
            frame.visible.reserve(elements);
            frame.clicks.reserve(4);
            frame.keys.reserve(8);
            frame.sounds.reserve(4);
        }
    }
    size_t size() const { return count_; }
    // Cycles older than the oldest kept have been let go.
    bool full() const { return count_ == frames_.size(); }
    const Frame& operator[](size_t back) const { return frames_[(head_ + frames_.size() - back) % frames_.size()]; }
    const Frame& front() const { return (*this)[0]; }
    // The frame of a new cycle, to be filled in (it holds an old cycle's values).
    Frame& push() {
        head_ = (head_ + 1) % frames_.size();
        count_ = std::min(count_ + 1, frames_.size());
        return frames_[head_];
    }

private:
    std::vector<Frame> frames_;
    size_t head_ = 0, count_ = 0;
};

// What names mean to the expressions of one gauge; parsing adds the variables it meets.
struct Names {
    std::vector<std::string> elements;  // in tree order
    std::string shared;                 // the gauge's shared word, if any
    std::vector<uint32_t> tokens;       // simulator variables read, in index order
    std::vector<std::string> named;     // named variables read, in index order
    std::map<std::string, std::string> defines;  // names the rules file gives to expressions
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

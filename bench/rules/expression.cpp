/*
 * Parses a rule's expression text into a tree of Nodes and evaluates it over a History of frames.
 * Parser descends from the ternary through six binary levels to unary and primary, and resolves
 * every name while parsing: simulator tokens, named variables and elements get slots in the
 * caller's Names, so eval reads frame slots by index with no lookups. eval works on history[back];
 * prev, since and ago move `back` to read further frames. collect walks a parsed tree for
 * constants compared against those values.
 */
#include "expression.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "reference.h"
#include "tokens.h"

namespace bench::rules {

namespace {
// NaN stands for a value that cannot be known: a slot the frame lacks, a frame beyond the history,
// or an unknown function.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// What ago() returns when its condition never held in a history that is not yet full, so it never
// held since the start.
constexpr double never = 1e9;
// The most frames since() and ago() walk, so since() of a condition that always holds stops at
// 4096.
constexpr size_t history_reach = 4096;
}  // namespace

// number holds `value`; variable and named hold a slot in `index`; shared reads the frame's shared
// value; unary, binary and ternary hold their operands in `args`; call holds the function's name
// in `op`.
struct Node {
    enum Kind { number, variable, named, shared, unary, binary, ternary, call } kind = number;
    double value = 0;  // number
    size_t index = 0;  // variable, named; an element's index for value() and visible()
    std::string op;    // unary and binary operators, the function's name
    std::vector<Node> args;
};

namespace {

// NaN is unequal to 0, so an unknown value counts as true.
bool truth(double v) { return v != 0; }

// Example: table(5, 0, 0, 10, 100) has n = 2; 5 is past px(0) = 0 and at most px(1) = 10, giving 0
// + 100 * 5 / 10 = 50; x = -3 gives 0 and x = 20 gives 100. An unpaired last argument is ignored.
double table(const std::vector<double>& a) {
    // a[0] is x, then pairs (x_i, y_i) with x rising; outside the ends the end values hold.
    const double x = a[0];
    const size_t n = (a.size() - 1) / 2;
    if (n == 0 || std::isnan(x)) return nan;
    auto px = [&](size_t i) { return a[1 + 2 * i]; };
    auto py = [&](size_t i) { return a[2 + 2 * i]; };
    if (x <= px(0)) return py(0);
    for (size_t i = 1; i < n; ++i)
        if (x <= px(i)) return py(i - 1) + (py(i) - py(i - 1)) * (x - px(i - 1)) / (px(i) - px(i - 1));
    return py(n - 1);
}

double eval(const Node& node, const History& history, size_t back) {
    // A frame older than the history holds, as prev() early in a run, reads as NaN.
    if (back >= history.size()) return nan;
    const Frame& frame = history[back];
    switch (node.kind) {
    case Node::number: return node.value;
    case Node::variable: return node.index < frame.variables.size() ? frame.variables[node.index] : nan;
    case Node::named: return node.index < frame.named.size() ? frame.named[node.index] : nan;
    case Node::shared: return frame.shared;
    case Node::unary: {
        const double a = eval(node.args[0], history, back);
        return node.op == "-" ? -a : node.op == "!" ? double(!truth(a)) : a;
    }
    case Node::ternary:
        return truth(eval(node.args[0], history, back)) ? eval(node.args[1], history, back)
                                                        : eval(node.args[2], history, back);
    case Node::binary: {
        const std::string& op = node.op;
        const double a = eval(node.args[0], history, back);
        // && and || evaluate their right side only when the left does not decide, and yield 0 or
        // 1.
        if (op == "&&") return truth(a) && truth(eval(node.args[1], history, back));
        if (op == "||") return truth(a) || truth(eval(node.args[1], history, back));
        const double b = eval(node.args[1], history, back);
        if (op == "+") return a + b;
        if (op == "-") return a - b;
        if (op == "*") return a * b;
        if (op == "/") return a / b;
        if (op == "%") return std::fmod(a, b);
        if (op == "<") return a < b;
        if (op == "<=") return a <= b;
        if (op == ">") return a > b;
        if (op == ">=") return a >= b;
        if (op == "==") return a == b;
        if (op == "!=") return a != b;
        return nan;
    }
    // Calls are handled below, after the switch.
    case Node::call: break;
    }
    const std::string& fn = node.op;
    if (fn == "value") {
        // The channel is a literal 0, 1 or 2 checked by the parser; without one it is 0.
        const int channel = node.args.size() > 1 ? int(node.args[1].value) : 0;
        return node.index < frame.values.size() ? frame.values[node.index][size_t(channel)] : nan;
    }
    if (fn == "visible") return node.index < frame.visible.size() ? double(frame.visible[node.index]) : nan;
    if (fn == "loaded") return double(frame.loaded);
    if (fn == "click_x") return frame.click_x;
    if (fn == "click_y") return frame.click_y;
    if (fn == "sent_any") return double(frame.keys.size());
    // Evaluates the argument n frames further back; nested prev() calls add up.
    if (fn == "prev") {
        const size_t n = node.args.size() > 1 ? size_t(node.args[1].value) : 1;
        return eval(node.args[0], history, back + n);
    }
    // Counts consecutive frames, this one first, where the condition holds: true for the last 3
    // frames and false before gives 3, false now gives 0.
    if (fn == "since") {
        size_t n = 0;
        while (back + n < history.size() && n < history_reach && truth(eval(node.args[0], history, back + n))) ++n;
        return double(n);
    }
    // How many frames back the condition last held, 0 when it holds now.
    if (fn == "ago") {
        for (size_t n = 0; back + n < history.size() && n < history_reach; ++n)
            if (truth(eval(node.args[0], history, back + n))) return double(n);
        return history.full() ? nan : never;
    }
    // The remaining functions evaluate every argument on this frame first.
    std::vector<double> a;
    for (const Node& arg : node.args) a.push_back(eval(arg, history, back));
    if (fn == "click") return double(std::count(frame.clicks.begin(), frame.clicks.end(), int(a[0])) > 0);
    if (fn == "sent") {
        double n = 0;
        // Counts the keys sent this frame with that id; the argument is converted to uint32_t.
        for (const auto& [id, v] : frame.keys) n += id == uint32_t(a[0]);
        return n;
    }
    if (fn == "sent_value") {
        // The value of the last key sent this frame with that id, NaN when none was.
        double found = nan;
        for (const auto& [id, v] : frame.keys)
            if (id == uint32_t(a[0])) found = v;
        return found;
    }
    if (fn == "isnan") return std::isnan(a[0]);
    if (fn == "abs") return std::fabs(a[0]);
    if (fn == "floor") return std::floor(a[0]);
    if (fn == "trunc") return std::trunc(a[0]);
    if (fn == "round") return std::round(a[0]);
    // Values beyond float's range are clamped to its largest value instead of becoming infinite,
    // e.g. 1e39 gives about 3.4e38; other values are rounded to float precision, and infinities
    // and NaN pass unchanged.
    if (fn == "f32") {
        constexpr double largest = std::numeric_limits<float>::max();
        if (std::isfinite(a[0]) && std::fabs(a[0]) > largest) return a[0] > 0 ? largest : -largest;
        return double(float(a[0]));
    }
    if (fn == "min") return std::min(a[0], a[1]);
    if (fn == "max") return std::max(a[0], a[1]);
    if (fn == "clamp") return std::min(std::max(a[0], a[1]), a[2]);
    if (fn == "table") return table(a);
    return nan;
}

// The functions, with how many arguments each takes (min, max).
struct Function {
    const char* name;
    size_t least, most;
};
// table takes x and at least one (x, y) pair, so 3 arguments at least.
const Function functions[] = {
    {"value", 1, 2}, {"visible", 1, 1}, {"loaded", 0, 0},  {"sent_any", 0, 0}, {"prev", 1, 2},
    {"since", 1, 1}, {"ago", 1, 1},     {"click", 1, 1},   {"sent", 1, 1},     {"sent_value", 1, 1},
    {"isnan", 1, 1}, {"abs", 1, 1},     {"floor", 1, 1},   {"trunc", 1, 1},    {"round", 1, 1},
    {"click_x", 0, 0}, {"click_y", 0, 0},
    {"f32", 1, 1},   {"min", 2, 2},     {"max", 2, 2},     {"clamp", 3, 3},    {"table", 3, 99},
};

class Parser {
public:
    // `depth` counts how many defines deep this parser is nested.
    Parser(const std::string& text, Names& names, int depth = 0) : text_(text), names_(names), depth_(depth) {}

    Node parse() {
        Node node = ternary();
        skip();
        // Only whitespace may follow a complete expression.
        if (at_ < text_.size()) fail("unexpected '" + text_.substr(at_, 1) + "'");
        return node;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw std::invalid_argument("in \"" + text_ + "\" at " + std::to_string(at_ + 1) + ": " + why);
    }
    void skip() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    bool take(const std::string& op) {
        skip();
        if (text_.compare(at_, op.size(), op) != 0) return false;
        // "<" is not the start of "<=", "!" not of "!=", "=" never alone.
        if ((op == "<" || op == ">" || op == "!") && at_ + 1 < text_.size() && text_[at_ + 1] == '=') return false;
        at_ += op.size();
        return true;
    }
    void expect(const std::string& op) {
        if (!take(op)) fail("'" + op + "' expected");
    }

    Node make(const std::string& op, Node a, Node b) {
        Node node;
        node.kind = Node::binary;
        node.op = op;
        node.args = {std::move(a), std::move(b)};
        return node;
    }

    // Right-associative: a ? b : c ? d : e parses as a ? b : (c ? d : e), and the condition is a
    // whole binary expression.
    Node ternary() {
        Node condition = binary();
        if (!take("?")) return condition;
        Node yes = ternary();
        expect(":");
        Node no = ternary();
        Node node;
        node.kind = Node::ternary;
        node.args = {std::move(condition), std::move(yes), std::move(no)};
        return node;
    }
    // The binary operators, loosest first; each level's operands are the next level's, and
    // within a level they group from the left.
    static constexpr std::array<std::initializer_list<const char*>, 6> levels = {{
        {"||"}, {"&&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"+", "-"}, {"*", "/", "%"},
    }};
    // Example: 1 + 2 * 3 < 7 parses as (1 + (2 * 3)) < 7, and 8 - 2 - 1 as (8 - 2) - 1 = 5.
    Node binary(size_t level = 0) {
        if (level == levels.size()) return unary();
        Node node = binary(level + 1);
        for (;;) {
            const char* found = nullptr;
            for (const char* op : levels[level])
                if (take(op)) {
                    found = op;
                    break;
                }
            if (!found) return node;
            node = make(found, std::move(node), binary(level + 1));
        }
    }
    // Unary operators nest, so --x is -(-x); "+" is kept as a node that eval passes through.
    Node unary() {
        for (const char* op : {"-", "!", "+"})
            if (take(op)) {
                Node node;
                node.kind = Node::unary;
                node.op = op;
                node.args = {unary()};
                return node;
            }
        return primary();
    }
    std::string identifier() {
        skip();
        const size_t start = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) ++at_;
        return text_.substr(start, at_ - start);
    }
    Node primary() {
        skip();
        if (take("(")) {
            Node node = ternary();
            expect(")");
            return node;
        }
        if (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.')) {
            size_t used = 0;
            Node node;
            try {
                node.value = std::stod(text_.substr(at_), &used);  // decimal, exponent or 0x hex
            } catch (const std::exception&) {
                fail("a number expected");
            }
            at_ += used;
            return node;
        }
        // A name followed by "(" is a call; otherwise it is resolved, in order, as a define, a
        // literal, a simulator token, the shared word, then a named variable, so a define shadows
        // a token of the same name.
        const std::string name = identifier();
        if (name.empty()) fail("a value expected");
        if (take("(")) return call(name);
        Node node;
        // A define is parsed in place by a nested parser sharing the same Names; beyond 16 levels
        // it is taken as defined in terms of itself, and its errors are reported under its name.
        if (const auto defined = names_.defines.find(name); defined != names_.defines.end()) {
            if (depth_ > 16) fail("'" + name + "' is defined in terms of itself");
            try {
                return Parser(defined->second, names_, depth_ + 1).parse();
            } catch (const std::invalid_argument& error) {
                fail(std::string("in '") + name + "': " + error.what());
            }
        }
        if (name == "true" || name == "false") {
            node.value = name == "true";
        } else if (name == "NaN") {
            node.value = nan;
        } else if (name == "Infinity") {
            node.value = std::numeric_limits<double>::infinity();
        } else if (const TokenInfo* token = find_token(name)) {
            node.kind = Node::variable;
            node.index = slot(names_.tokens, token->token);
        } else if (!names_.shared.empty() && name == names_.shared) {
            node.kind = Node::shared;
        } else if (known_named(name)) {
            node.kind = Node::named;
            node.index = slot(names_.named, name);
        } else {
            fail("'" + name + "' is no simulator variable, named variable or shared word");
        }
        return node;
    }
    // The same item always gets the same slot, so lists grow only with new names and indices stay
    // valid across every expression parsed with one Names.
    template <class T>
    static size_t slot(std::vector<T>& list, const T& item) {
        const auto found = std::find(list.begin(), list.end(), item);
        if (found != list.end()) return size_t(found - list.begin());
        list.push_back(item);
        return list.size() - 1;
    }
    Node call(const std::string& name) {
        const Function* function = nullptr;
        for (const Function& f : functions)
            if (name == f.name) function = &f;
        if (!function) fail("no function '" + name + "'");
        Node node;
        node.kind = Node::call;
        node.op = name;
        // value() and visible() take an element's name rather than an expression, and the channel
        // must be a plain number literal.
        if (name == "value" || name == "visible") {
            const std::string element = identifier();
            const auto found = std::find(names_.elements.begin(), names_.elements.end(), element);
            if (found == names_.elements.end()) fail("'" + element + "' is no element of the gauge");
            node.index = size_t(found - names_.elements.begin());
            // A placeholder at args[0] so that args[1] is the channel, as eval reads it.
            node.args.push_back(Node{});
            if (take(",")) node.args.push_back(primary());
            if (node.args.size() > 1 && (node.args[1].kind != Node::number || node.args[1].value < 0 || node.args[1].value > 2))
                fail("a channel is 0, 1 or 2");
            expect(")");
            return node;
        }
        if (!take(")")) {
            do node.args.push_back(ternary());
            while (take(","));
            expect(")");
        }
        // Example messages: "min() takes 2 argument(s)", "table() takes 3 to 99 argument(s)".
        if (node.args.size() < function->least || node.args.size() > function->most)
            fail(name + "() takes " + std::to_string(function->least) +
                 (function->most != function->least ? " to " + std::to_string(function->most) : std::string()) + " argument(s)");
        // prev() needs a literal count of at least 1; eval truncates it, so 2.5 goes back 2.
        if (name == "prev" && node.args.size() > 1 && (node.args[1].kind != Node::number || node.args[1].value < 1))
            fail("prev() goes back a whole number of cycles, at least 1");
        return node;
    }

    const std::string& text_;
    Names& names_;
    int depth_;
    size_t at_ = 0;
};

// Records, for each comparison with a literal (or a negated literal) on one side, that constant
// against what the other side reads: a token, a named variable, the shared word, or a cycle count
// for since, ago and loaded. Both sides are tried, so x > 5 and 5 < x both record 5, and the walk
// continues into every operand.
void collect(const Node& node, const Names& names, Thresholds& out) {
    if (node.kind == Node::binary && (node.op == "<" || node.op == "<=" || node.op == ">" || node.op == ">=" ||
                                      node.op == "==" || node.op == "!=")) {
        for (int side = 0; side < 2; ++side) {
            const Node* side_a = &node.args[size_t(side)];
            while (side_a->kind == Node::call && side_a->op == "prev") side_a = &side_a->args[0];  // a past value's edges are its own
            const Node& a = *side_a;
            const Node& b = node.args[size_t(1 - side)];
            if (b.kind != Node::number && !(b.kind == Node::unary && b.op == "-" && b.args[0].kind == Node::number)) continue;
            const double constant = b.kind == Node::number ? b.value : -b.args[0].value;
            if (a.kind == Node::variable) out.tokens.push_back({names.tokens[a.index], constant});
            if (a.kind == Node::named) out.named.push_back({names.named[a.index], constant});
            if (a.kind == Node::shared) out.shared.push_back(constant);
            if (a.kind == Node::call && (a.op == "since" || a.op == "ago" || a.op == "loaded")) out.cycles.push_back(constant);
        }
    }
    for (const Node& arg : node.args) collect(arg, names, out);
}

}  // namespace

// An Expression with no tree evaluates to 1, true.
double Expression::operator()(const History& history, size_t back) const {
    return root ? eval(*root, history, back) : 1;
}

// Resolving names may append to `names`; the text is kept with the tree.
Expression parse_expression(const std::string& text, Names& names) {
    Parser parser(text, names);
    return Expression{std::make_shared<const Node>(parser.parse()), text};
}

void thresholds_of(const Expression& expression, const Names& names, Thresholds& out) {
    if (expression.root) collect(*expression.root, names, out);
}

}  // namespace bench::rules

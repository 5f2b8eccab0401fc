/*
 * Reads each gauge's rules from JSON into conditions and expectations, and checks them against a
 * run cycle by cycle. parse builds a GaugeRules per gauge, with element names taken from the
 * gauge's reference or from a plain list, and all_rules keeps the embedded texts, parsed once, for
 * rules_of. A Holder makes one Watch per placement it follows. Each cycle it hands every Watch the
 * panel's key events that are new since the last cycle, and the Watch fills a History frame,
 * queues a Due for each expectation whose rule's condition holds, and settles the Dues whose
 * window has come. A broken rule is reported once per placement, and counts tallies how often
 * conditions came up and held.
 */
#include "rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "drawn.h"
#include "expression.h"
#include "reference.h"
#include "rules_text.h"

namespace bench::rules {

namespace {
// Element values, named reads and click positions that are absent take this value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Each Watch's History holds this many frames, all made when the Watch is built.
constexpr size_t history_kept = 1024;  // cycles of the past prev(), since() and ago() reach

// Uses ten significant digits, so 3.14159265358979 becomes 3.141592654. It serves both messages
// and the turning of a JSON number into expression text.
std::string number(double v) {
    std::ostringstream out;
    out.precision(10);
    out << v;
    return out.str();
}

// Gives uppercase hex with a 0x prefix: 65820 becomes 0x1011C.
std::string hex(uint32_t v) {
    std::ostringstream out;
    out << "0x" << std::uppercase << std::hex << v;
    return out.str();
}
}  // namespace

// One thing a rule asks to be seen.
struct Expect {
    // The kind decides which other fields matter. element uses element_index, channel, value and
    // tolerance. key_event and no_key_event use key and an optional value. named uses name, value
    // and tolerance. sound uses name and started. holds uses value alone.
    enum Kind { element, visible, key_event, no_key_event, nothing_sent, named, sound, holds } kind = holds;
    size_t element_index = 0;
    std::string element_name;
    int channel = 0;
    Expression value;  // at the cycle the condition held; absent: any
    // The largest difference still counted as equal, for element and named expectations; both read
    // it from the JSON's tolerance.
    double tolerance = 1e-9;
    uint32_t key = 0;
    std::string name;  // named variable or sound
    // For sound only: whether a start or a stop is expected.
    bool started = true;
    std::string text() const;
};

struct Rule {
    std::string name, says;
    Expression when;
    std::vector<Expect> expects;
    // after moves the window's first cycle past the cycle the condition held. within widens the
    // window to within + 1 cycles. count requires the expectation on each of count cycles. parse
    // rejects count together with within, and exactly without count.
    uint64_t after = 0, within = 0, count = 0;  // count: "for"
    bool exactly = false;
};

struct GaugeRules {
    std::string gauge;
    Names names;
    std::vector<Rule> rules;
    std::vector<std::array<int, 4>> areas;  // the facts' areas: x, y, width, height
};

// Describes the expectation for messages: pitch_bar on channel 1 with value 3 reads "pitch_bar[1]
// = 3", and channel 0 is left out.
std::string Expect::text() const {
    switch (kind) {
    case element:
        return element_name + (channel ? "[" + std::to_string(channel) + "]" : "") +
               (value ? " = " + value.text : std::string(" any value"));
    case visible: return element_name + (value ? " visible = " + value.text : " visible");
    case key_event: return "key event " + hex(key) + (value ? " = " + value.text : "");
    case no_key_event: return "no key event " + hex(key);
    case nothing_sent: return "no key event";
    case named: return "named " + name + " = " + value.text;
    case sound: return "sound " + name + (started ? " started" : " stopped");
    case holds: return value.text;
    }
    return "";
}

namespace {

using nlohmann::json;

// A JSON true, false or number is turned into text and parsed like a string, so messages can show
// the expression's text.
Expression expression_of(const json& field, Names& names) {
    if (field.is_boolean()) return parse_expression(field.get<bool>() ? "true" : "false", names);
    if (field.is_number()) return parse_expression(number(field.get<double>()), names);
    if (field.is_string()) return parse_expression(field.get<std::string>(), names);
    throw std::invalid_argument("an expression is a string, a number or true/false");
}

Expect expect_of(const json& item, Names& names) {
    Expect e;
    // Returns the name's position in names.elements, which is the index that frames keep element
    // values under; an unknown name throws.
    auto element_index = [&](const std::string& name) {
        const auto found = std::find(names.elements.begin(), names.elements.end(), name);
        if (found == names.elements.end()) throw std::invalid_argument("'" + name + "' is no element of the gauge");
        return size_t(found - names.elements.begin());
    };
    // The first key found decides the kind, in the order tested: element (made a visibility check
    // by visible), key_event, nothing_sent, named, sound, then holds.
    if (item.contains("element")) {
        e.element_name = item.at("element").get<std::string>();
        e.element_index = element_index(e.element_name);
        if (item.contains("visible")) {
            e.kind = Expect::visible;
            e.value = expression_of(item.at("visible"), names);
        } else {
            e.kind = Expect::element;
            if (item.contains("value")) e.value = expression_of(item.at("value"), names);
            e.channel = item.value("channel", 0);
            if (e.channel < 0 || e.channel > 2) throw std::invalid_argument("a channel is 0, 1 or 2");
            e.tolerance = item.value("tolerance", 1e-9);
        }
    } else if (item.contains("key_event")) {
        // Reads the key as hexadecimal with or without 0x, so "1011C" and "0x1011C" both give
        // 65820; text that is not hex throws, and parse wraps the error.
        e.key = uint32_t(std::stoul(item.at("key_event").get<std::string>(), nullptr, 16));
        // sent: false turns this into a check that the key was not sent.
        e.kind = item.value("sent", true) ? Expect::key_event : Expect::no_key_event;
        if (item.contains("value")) e.value = expression_of(item.at("value"), names);
    } else if (item.contains("nothing_sent")) {
        e.kind = Expect::nothing_sent;
    } else if (item.contains("named")) {
        e.kind = Expect::named;
        e.name = item.at("named").get<std::string>();
        if (!known_named(e.name)) throw std::invalid_argument("'" + e.name + "' is no named variable");
        // Every expected name is added to names.named, so each frame reads it even when no
        // expression mentions it.
        if (std::find(names.named.begin(), names.named.end(), e.name) == names.named.end()) names.named.push_back(e.name);
        e.value = expression_of(item.at("value"), names);
        e.tolerance = item.value("tolerance", 1e-9);
    } else if (item.contains("sound")) {
        e.kind = Expect::sound;
        e.name = item.at("sound").get<std::string>();
        e.started = item.value("started", true);
    } else if (item.contains("holds")) {
        e.kind = Expect::holds;
        e.value = expression_of(item.at("holds"), names);
    } else {
        throw std::invalid_argument("an expectation names an element, a key_event, nothing_sent, a named variable, a "
                                    "sound or what holds");
    }
    return e;
}

// Element names come from the gauge's reference when it has one, which also supplies the shared
// word and the click areas. Otherwise they come from `elements`, one name per line, with blank
// lines skipped. Errors inside a rule are rethrown as InputError naming the gauge and the rule.
std::shared_ptr<GaugeRules> parse(const std::string& gauge, const std::string& text, const char* elements = nullptr) {
    auto rules = std::make_shared<GaugeRules>();
    rules->gauge = gauge;
    if (const GaugeReference* reference = find_reference(gauge)) {
        for (const ElementFacts& element : reference->elements) rules->names.elements.push_back(element.name);
        if (reference->shared) rules->names.shared = reference->shared;
        for (const AreaUse& area : reference->areas) rules->areas.push_back({area.x, area.y, area.width, area.height});
    } else if (elements) {
        std::istringstream lines(elements);
        for (std::string name; std::getline(lines, name);)
            if (!name.empty()) rules->names.elements.push_back(name);
    }
    const json doc = json::parse(text);
    // Defines go into names before any rule is parsed, so every rule's expressions can use them.
    if (doc.contains("define"))
        for (const auto& [name, expression] : doc.at("define").items()) rules->names.defines[name] = expression.get<std::string>();
    for (const json& item : doc.at("rules")) {
        Rule rule;
        rule.name = item.at("name").get<std::string>();
        try {
            rule.says = item.at("says").get<std::string>();
            if (item.contains("when")) rule.when = expression_of(item.at("when"), rules->names);
            const json& expects = item.at("expect");
            // A single expectation object is taken as an array of one.
            for (const json& e : expects.is_array() ? expects : json::array({expects}))
                rule.expects.push_back(expect_of(e, rules->names));
            rule.after = item.value("after", uint64_t(0));
            rule.within = item.value("within", uint64_t(0));
            rule.count = item.value("for", uint64_t(0));
            rule.exactly = item.value("exactly", false);
            if (rule.count && rule.within) throw std::invalid_argument("a rule has \"for\" or \"within\", not both");
            if (rule.exactly && !rule.count) throw std::invalid_argument("\"exactly\" goes with \"for\"");
        } catch (const std::exception& error) {
            throw InputError(gauge + " rule " + rule.name + ": " + error.what());
        }
        rules->rules.push_back(std::move(rule));
    }
    return rules;
}

// Every gauge's rules, read once.
const std::map<std::string, std::shared_ptr<GaugeRules>>& all_rules() {
    // Built on the first call and kept for the program's life. If two texts name the same gauge,
    // the later one replaces the earlier.
    static const auto all = [] {
        std::map<std::string, std::shared_ptr<GaugeRules>> read;
        for (size_t i = 0; i < rules_text_count; ++i)
            read[rules_texts[i].gauge] = parse(rules_texts[i].gauge, rules_texts[i].json, rules_texts[i].elements);
        return read;
    }();
    return all;
}

}  // namespace

// Returns null for a gauge with no rules text. The pointer stays valid because the map behind it
// is built only once.
const GaugeRules* rules_of(const std::string& gauge) {
    const auto& all = all_rules();
    const auto found = all.find(gauge);
    return found == all.end() ? nullptr : found->second.get();
}

// Handles rules given at run time; their element names come only from the gauge's reference. The
// caller holds the result, which Holder's second constructor keeps alive.
std::shared_ptr<const GaugeRules> parse_rules(const std::string& gauge, const std::string& json_text) {
    return parse(gauge, json_text);
}

// Gives pairs of rule name and what the rule says, in file order.
std::vector<std::pair<std::string, std::string>> rule_names(const GaugeRules& rules) {
    std::vector<std::pair<std::string, std::string>> list;
    for (const Rule& rule : rules.rules) list.push_back({rule.name, rule.says});
    return list;
}

// Collects the constants that rules compare against: per token, per named variable, for the shared
// word, and as cycle counts. When one rule's condition compares two or more distinct tokens, those
// tokens are also kept together as one map.
Edges edges_of(const GaugeRules& rules) {
    Thresholds found;
    Edges edges;
    for (const Rule& rule : rules.rules) {
        Thresholds own;
        thresholds_of(rule.when, rules.names, own);
        std::map<uint32_t, std::vector<double>> values;
        for (const auto& [token, v] : own.tokens) values[token].push_back(v);
        // values has one key per distinct token, so a condition comparing a single token with 0
        // and with 1 does not count.
        if (values.size() >= 2) edges.together.push_back(std::move(values));
        thresholds_of(rule.when, rules.names, found);
        for (const Expect& e : rule.expects) thresholds_of(e.value, rules.names, found);
        // Gives timing boundaries relative to the condition. after = 2 with within = 3 gives 2, 5
        // and, because count is 0, 2 again; zeros are skipped.
        for (uint64_t c : {rule.after, rule.after + rule.within, rule.after + rule.count})
            if (c) edges.cycles.push_back(c);
    }
    for (const auto& [token, v] : found.tokens) edges.values[token].push_back(v);
    for (const auto& [name, v] : found.named) edges.named[name].push_back(v);
    edges.shared = found.shared;
    for (double c : found.cycles)
        if (c >= 0 && c < 1e6) edges.cycles.push_back(uint64_t(c));
    return edges;
}

// since is the cycle the condition held; cycle is the one in which the expectation was judged
// failed.
std::string Broken::text() const {
    return placement + ": rule " + rule + " (\"" + says + "\") broken at cycle " + std::to_string(cycle) + ": " + detail +
           " (its condition held at cycle " + std::to_string(since) + ")";
}

// The rules of one placement: what it read and showed in the cycles so far, and what is due.
struct Holder::Watch {
    // The placement's id, or its gauge name when it has none; click, reload, kill and key checks
    // are matched against it.
    std::string placement;
    // Keeps rules given to the second constructor alive; it is empty for rules from all_rules.
    std::shared_ptr<const GaugeRules> owned;
    const GaugeRules* rules = nullptr;
    History history{history_kept};
    // Counts frames filled since the gauge was last installed or reloaded.
    uint64_t loaded = 0;
    // Holds the last value a WriteShared action wrote to the gauge's shared word, carried from
    // cycle to cycle.
    double shared = 0;
    // One per rule, in the order of rules->rules.
    std::vector<Count> counts;
    std::vector<bool> broken;  // per rule: reported once

    struct Due {
        size_t rule, expect;
        // since is the cycle the condition held; the window first..last includes both ends.
        uint64_t since, first, last;  // the cycles it may be seen in
        double expected;              // taken when the condition held
        bool every;                   // "for": at each of first..last
        bool exactly;                 // and not at last + 1
    };
    std::vector<Due> due;

    // Frames are reused, so every field is reset or overwritten here. Element values start as NaN
    // and hidden, and elements the gauge does not list keep those. Variables are filled in
    // names.tokens and names.named order, which is how expressions index them.
    void fill(Frame& frame, const CycleSeen& seen, const host::Gauge& gauge, const std::vector<std::pair<uint32_t, uint32_t>>& keys) {
        frame.cycle = seen.cycle;
        frame.loaded = loaded;
        const Names& names = rules->names;
        frame.variables.clear();
        frame.named.clear();
        frame.clicks.clear();
        for (uint32_t token : names.tokens) frame.variables.push_back(seen.panel.variables().get(token));
        for (const std::string& name : names.named) frame.named.push_back(seen.panel.named().read(name).value_or(nan));
        frame.shared = shared;
        frame.values.assign(names.elements.size(), {nan, nan, nan});
        frame.visible.assign(names.elements.size(), false);
        for (const auto& node : gauge.elements()) {
            const size_t i = size_t(node->index);
            // Element indexes beyond the list of names are skipped.
            if (i >= frame.values.size()) continue;
            frame.values[i] = {node->values[0], node->values[1], node->values[2]};
            frame.visible[i] = drawn(*node);
        }
        frame.click_x = frame.click_y = nan;
        // Each click on this placement overwrites click_x and click_y, so the last click stays,
        // and adds every area that contains it, numbered from 1. Areas are half-open: box {10, 20,
        // 30, 40} takes x in [10, 40) and y in [20, 60).
        for (const Action& action : seen.actions)
            if (auto* click = std::get_if<Click>(&action); click && click->gauge == placement && (frame.click_x = click->x, frame.click_y = click->y, true))
                for (size_t a = 0; a < rules->areas.size(); ++a) {
                    const auto& box = rules->areas[a];
                    if (click->x >= box[0] && click->x < box[0] + box[2] && click->y >= box[1] && click->y < box[1] + box[3])
                        frame.clicks.push_back(int(a + 1));
                }
        frame.keys = keys;
        frame.sounds = seen.sounds;
    }

    // Everything a run fills is made before it starts.
    void make_room() {
        const Names& names = rules->names;
        history.reserve(names.tokens.size(), names.named.size(), names.elements.size());
        // Dues and still can grow past this; the reserve only spares early growth.
        due.reserve(1024);
        still.reserve(1024);
    }

    host::Panel* panel = nullptr;
    // Returns false until a cycle has given the Watch a panel.
    bool registered(const std::string& name) const { return panel && panel->named().has(name); }
    bool others_clicked = false;  // another placement was clicked in the cycle: its key events are not told apart

    // Whether `e` is seen in the newest frame; `why` says what was seen when it is not.
    bool seen_now(const Expect& e, double expected, std::string& why) const {
        const Frame& now = history.front();
        // Counts as close when equal, when both are NaN, or when within tolerance.
        auto close = [&](double seen, double tolerance) {
            return seen == expected || (std::isnan(seen) && std::isnan(expected)) || std::fabs(seen - expected) <= tolerance;
        };
        switch (e.kind) {
        case Expect::element: {
            const double seen = now.values[e.element_index][size_t(e.channel)];
            if (!e.value || close(seen, e.tolerance)) return true;
            why = e.element_name + " showed " + number(seen) + ", expected " + number(expected) + " (" + e.value.text + ")";
            return false;
        }
        case Expect::visible: {
            // Any nonzero expected means shown, and a NaN expected is nonzero, so it also means
            // shown.
            const bool want = expected != 0;
            if (now.visible[e.element_index] == want) return true;
            why = e.element_name + (want ? " hidden" : " shown") + ", expected " + (want ? "shown" : "hidden");
            return false;
        }
        case Expect::key_event:
        case Expect::no_key_event:
        case Expect::nothing_sent: {
            bool found = false;
            std::string sent;
            // keys holds every event the panel received in the cycle, from any placement.
            for (const auto& [id, v] : now.keys) {
                sent += " " + hex(id) + "=" + std::to_string(v);
                // nothing_sent is found by any event. The other two kinds are found by the key,
                // and by the value too when one is expected.
                if (e.kind == Expect::nothing_sent || (id == e.key && (!e.value || double(v) == expected))) found = true;
            }
            // key_event passes when the key was found; no_key_event and nothing_sent pass when
            // nothing was found.
            if (found == (e.kind == Expect::key_event)) return true;
            // A click on another placement lets the negative checks pass, since its events cannot
            // be separated from this one's.
            if (e.kind != Expect::key_event && others_clicked) return true;
            why = e.text() + " expected" + (e.value ? " (" + number(expected) + ")" : "") + "; sent:" + (sent.empty() ? " none" : sent);
            return false;
        }
        case Expect::named: {
            const auto& names = rules->names.named;
            const auto found = std::find(names.begin(), names.end(), e.name);
            // expect_of adds every expected name to names.named, so the name is normally found;
            // otherwise NaN is used.
            const double seen = found == names.end() ? nan : now.named[size_t(found - names.begin())];
            // A name nobody registered is written nowhere: there is nothing to hold.
            if (std::isnan(seen) && !registered(e.name)) return true;
            if (close(seen, e.tolerance)) return true;
            why = "named " + e.name + " read " + number(seen) + ", expected " + number(expected);
            return false;
        }
        case Expect::sound:
            for (const auto& [name, started] : now.sounds)
                if (name == e.name && started == e.started) return true;
            why = e.text() + " expected";
            return false;
        // Evaluated at this cycle rather than when the condition held; a NaN result is not 0, so
        // it counts as holding.
        case Expect::holds:
            if (e.value(history) != 0) return true;
            why = e.value.text + " did not hold";
            return false;
        }
        return true;
    }

    // The order matters: actions are read, a frame is pushed, conditions queue Dues, and only then
    // are Dues judged. So an expectation with after = 0 is checked against the same frame in which
    // its condition held.
    void cycle(const CycleSeen& seen, const std::vector<std::pair<uint32_t, uint32_t>>& keys, std::vector<Broken>& out) {
        bool fresh = false, killed = false;
        for (const Action& action : seen.actions) {
            if (auto* reload = std::get_if<ReloadGauge>(&action); reload && reload->gauge == placement) fresh = true;
            if (auto* kill = std::get_if<KillGauge>(&action); kill && kill->gauge == placement) killed = true;
            // The shared word follows writes even in cycles when the gauge is absent.
            if (auto* write = std::get_if<WriteShared>(&action); write && write->name == rules->names.shared)
                shared = write->value;
        }
        const auto found = seen.gauges.find(placement);
        host::Gauge* gauge = found == seen.gauges.end() ? nullptr : found->second;
        // After a reload with the gauge still installed, loaded starts over at 1 below. The
        // History is not cleared, so prev() still reaches frames from before the reload.
        if (fresh || killed || !gauge || !gauge->installed()) {
            // What was due of the gauge that went is not owed by its fresh copy.
            due.clear();
            loaded = 0;
            if (!gauge || !gauge->installed()) return;
        }
        ++loaded;
        fill(history.push(), seen, *gauge, keys);
        for (size_t r = 0; r < rules->rules.size(); ++r) {
            const Rule& rule = rules->rules[r];
            // A NaN condition is not 0, so it counts as holding.
            if (rule.when(history) == 0) continue;
            ++counts[r].came_up;
            for (size_t k = 0; k < rule.expects.size(); ++k) {
                const Expect& e = rule.expects[k];
                // The expected value is fixed now, at the cycle the condition held; holds
                // evaluates its own expression later, in seen_now.
                const double expected = e.kind == Expect::holds ? 0 : e.value ? e.value(history) : nan;
                const uint64_t first = seen.cycle + rule.after;
                // At cycle 10, after 2 with for 3 gives first 12 and last 14; after 0 with within
                // 3 gives 10 to 13.
                const uint64_t last = rule.count ? first + rule.count - 1 : first + rule.within;
                // A condition that holds cycle after cycle queues new Dues every cycle.
                due.push_back({r, k, seen.cycle, first, last, expected, rule.count > 0, rule.exactly});
            }
        }
        const uint64_t now = seen.cycle;
        still.clear();
        for (const Due& d : due) {
            if (now < d.first) {
                still.push_back(d);
                continue;
            }
            const Rule& rule = rules->rules[d.rule];
            const Expect& e = rule.expects[d.expect];
            std::string why;
            bool ok = seen_now(e, d.expected, why);
            bool settled = false, failed = false;
            // Only exactly Dues stay past last, because the other branches settle at last. They
            // pass if the expectation is gone in the next cycle. With first 12 and for exactly 3,
            // the Due is judged at 15 and fails with "3 cycles on" if the expectation is still
            // seen.
            if (now > d.last) {
                // "exactly": the cycle after the last must no longer show it.
                settled = true;
                failed = ok;
                if (ok) why = e.text() + " still seen " + std::to_string(now - d.first) + " cycles on, expected for exactly " +
                              std::to_string(rule.count);
            } else if (d.every) {
                failed = !ok;
                settled = !ok || (now == d.last && !d.exactly);
            } else {
                settled = ok || now == d.last;
                failed = !ok;
            }
            if (!settled) {
                still.push_back(d);
                continue;
            }
            if (!failed) {
                // held counts each occurrence of the condition once, by its first expectation
                // passing.
                if (d.expect == 0) ++counts[d.rule].held;
                continue;
            }
            // Only a rule's first failure in this placement is reported; later ones are dropped.
            if (broken[d.rule]) continue;
            broken[d.rule] = true;
            std::string timing;
            if (rule.count) timing = " for " + std::string(rule.exactly ? "exactly " : "") + std::to_string(rule.count) + " cycles";
            else if (rule.within) timing = " within " + std::to_string(rule.within) + " cycles";
            // after 2 with for exactly 3 reads " 2 cycle(s) later for exactly 3 cycles".
            if (rule.after) timing = " " + std::to_string(rule.after) + " cycle(s) later" + timing;
            out.push_back({placement, rules->gauge, rule.name, rule.says, now, d.since,
                           (rule.when ? "when " + rule.when.text + ", " : std::string()) + e.text() + timing + ": " + why});
        }
        // The kept Dues become the list, and the old list's storage is reused as still in the next
        // cycle.
        due.swap(still);
    }
    // Scratch space for the Dues kept within one cycle.
    std::vector<Due> still;
};

// Makes one Watch for each placement whose gauge has rules. A gauge placed twice gets two Watches,
// each with its own history and reports.
Holder::Holder(const Layout& layout) {
    for (const PlacedGauge& placed : layout.gauges)
        if (const GaugeRules* rules = rules_of(placed.name)) {
            auto watch = std::make_unique<Watch>();
            watch->placement = placed.id.empty() ? placed.name : placed.id;
            watch->rules = rules;
            watches_.push_back(std::move(watch));
        }
    for (auto& watch : watches_) {
        for (const Rule& rule : watch->rules->rules) watch->counts.push_back({watch->rules->gauge, rule.name, rule.says, 0, 0});
        watch->broken.assign(watch->rules->rules.size(), false);
        watch->make_room();
    }
}

// Watches only the placements of `gauge`, using the given rules instead of the built-in ones.
Holder::Holder(const Layout& layout, const std::string& gauge, std::shared_ptr<const GaugeRules> rules) {
    for (const PlacedGauge& placed : layout.gauges)
        if (placed.name == gauge) {
            auto watch = std::make_unique<Watch>();
            watch->placement = placed.id.empty() ? placed.name : placed.id;
            watch->owned = rules;
            watch->rules = rules.get();
            for (const Rule& rule : rules->rules) watch->counts.push_back({gauge, rule.name, rule.says, 0, 0});
            watch->broken.assign(rules->rules.size(), false);
            watch->make_room();
            watches_.push_back(std::move(watch));
        }
}

Holder::~Holder() = default;

// The panel's key event log grows over the run, and keys are the entries past key_events_seen_:
// with 5 seen and 7 now, keys are entries 5 and 6. A different panel, or a log shorter than
// before, starts again from 0.
void Holder::cycle(const CycleSeen& seen) {
    const auto& events = seen.panel.key_events();
    if (&seen.panel != panel_ || events.size() < key_events_seen_) key_events_seen_ = 0;
    panel_ = &seen.panel;
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    for (size_t i = key_events_seen_; i < events.size(); ++i) keys.push_back({events[i].id, events[i].value});
    key_events_seen_ = events.size();
    for (auto& watch : watches_) {
        watch->panel = &seen.panel;
        watch->others_clicked = false;
        // others_clicked is recomputed every cycle and is set by any click on another placement.
        for (const Action& action : seen.actions)
            if (auto* click = std::get_if<Click>(&action); click && click->gauge != watch->placement) watch->others_clicked = true;
        watch->cycle(seen, keys, broken_);
    }
}

std::vector<Count> Holder::counts() const {
    // A gauge placed twice counts once per rule, its placements added up.
    std::vector<Count> all;
    for (const auto& watch : watches_)
        for (const Count& count : watch->counts) {
            // Entries match by gauge and rule name, and the first placement's entry keeps its says
            // text.
            auto same = std::find_if(all.begin(), all.end(), [&](const Count& c) { return c.gauge == count.gauge && c.rule == count.rule; });
            if (same == all.end()) all.push_back(count);
            else same->came_up += count.came_up, same->held += count.held;
        }
    return all;
}

}  // namespace bench::rules

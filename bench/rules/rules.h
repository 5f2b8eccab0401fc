// A gauge's rules: what must follow from what it reads and what is clicked, written beside its
// facts (gauges/<name>/rules.json) in a small declarative form, and held over a run cycle by
// cycle. `check` holds them on every generated case, `run --rules` on any scenario or recorded
// flight. docs/check.md describes the form.
//
//   {"name": "oil-reading", "says": "the needle reads 4.1 gallons less oil used / 200",
//    "when": "oil_supply != 0 && oil_used > 0", "after": 1,
//    "expect": {"element": "oil_needle", "value": "4.1 - oil_used / 200", "tolerance": 1e-6}}
//
// "when" is an expression over the cycle just updated (variables, named variables, the shared
// word, clicks on the facts' areas, what the gauge shows and sent, and their past); each cycle
// it holds, "expect" is due: at that cycle ("after": 0, the default), "after" cycles later, at
// any cycle up to "within" cycles after that, or at each of "for" cycles (and, with
// "exactly", no longer the cycle after them). Expected values are taken at the cycle the
// condition held, so "after": 1 reads "what the gauge read in this update it shows in the next".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "layout.h"
#include "scenario.h"

namespace bench::rules {

struct GaugeRules;

// The rules of a gauge, from its rules file compiled in; null when it has none. Throws
// InputError, naming the gauge and the rule, when a rules file does not read.
const GaugeRules* rules_of(const std::string& gauge);
// Reads a gauge's rules from JSON text (tests use this for rules of their own).
std::shared_ptr<const GaugeRules> parse_rules(const std::string& gauge, const std::string& json_text);
// The names of a gauge's rules with their wording, in file order.
std::vector<std::pair<std::string, std::string>> rule_names(const GaugeRules& rules);
// The values of the facts' variables a rule compares against (its thresholds and the cycles
// of its timing), for a generator to aim at: per variable token, the constants it is compared
// with; and the areas it clicks.
struct Edges {
    std::map<uint32_t, std::vector<double>> values;
    std::map<std::string, std::vector<double>> named;
    std::vector<double> shared;
    std::vector<uint64_t> cycles;  // "after", "within", "for" and cycle counts compared with
    // Per rule whose condition compares two variables or more: their constants, to be set
    // together (a fire window needs both of its values inside it at once).
    std::vector<std::map<uint32_t, std::vector<double>>> together;
};
Edges edges_of(const GaugeRules& rules);

// What the engine hands over after each cycle's update.
struct CycleSeen {
    host::Panel& panel;
    const std::map<std::string, host::Gauge*>& gauges;     // by placement id
    uint64_t cycle;                                        // the scenario's cycle just updated
    const std::vector<Action>& actions;                    // applied since the last update
    const std::vector<std::pair<std::string, bool>>& sounds;  // started (true) or stopped
};

// A rule that did not hold.
struct Broken {
    std::string placement, gauge, rule, says;
    uint64_t cycle = 0;  // when the consequence was due and not seen
    uint64_t since = 0;  // when the condition held
    std::string detail;  // what was expected and what was seen
    std::string text() const;
};

// How often a rule's condition came up, and how often what it asks was then seen.
struct Count {
    std::string gauge, rule, says;
    uint64_t came_up = 0;
    uint64_t held = 0;
};

// Holds the rules of every placement of `layout` whose gauge has rules (or `only`, for one).
class Holder {
public:
    explicit Holder(const Layout& layout);
    Holder(const Layout& layout, const std::string& gauge, std::shared_ptr<const GaugeRules> rules);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    void cycle(const CycleSeen& seen);
    // The run has ended: what was still due and can no longer be seen is dropped.
    const std::vector<Broken>& broken() const { return broken_; }
    std::vector<Count> counts() const;
    bool empty() const { return watches_.empty(); }

private:
    struct Watch;
    std::vector<std::unique_ptr<Watch>> watches_;
    std::vector<Broken> broken_;
    const host::Panel* panel_ = nullptr;
    size_t key_events_seen_ = 0;
};

}  // namespace bench::rules

// Generated cases: seeded sequences of everything the gauge reads and answers. One action a
// cycle (a kill comes with its reload), so a case reads back from JSON exactly as it was made.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

#include "internal.h"
#include "host.h"
#include "reference.h"

namespace bench::check {
namespace {

constexpr uint64_t input_cycles = 90;
constexpr uint64_t longest_input_case = 400;

// A hair's breadth at 1e-6 of the value itself, a unit at 1 for small values.
double step_scale(double c) { return std::max(1.0, std::fabs(c)) < 1e6 ? 1.0 : std::fabs(c) * 1e-6; }
constexpr uint64_t lifecycle_reloads = 24;

class Dice {
public:
    explicit Dice(uint64_t seed) : engine_(seed) {}
    size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(engine_) : 0; }
    double between(double low, double high) { return std::uniform_real_distribution<double>(low, high)(engine_); }
    bool chance(double p) { return between(0, 1) < p; }
    template <class T>
    const T& pick(const std::vector<T>& list) { return list[below(list.size())]; }

private:
    std::mt19937_64 engine_;
};

// A value for a simulator variable or a named variable. Level 0 stays at magnitudes a
// simulator gives; 1 goes beyond them and below zero; 2 adds what a float can hold besides.
double value(Dice& dice, int strict) {
    static const std::vector<double> within = {0, 1, 2, 5, 10, 28, 50, 90, 100, 180, 256, 360, 1000, 16383};
    static const std::vector<double> beyond = {-1, -28, -180, -16384, 1e5, -1e5, 1e9, -1e9, 2147483648.0, -0.0};
    static const std::vector<double> special = {std::numeric_limits<double>::quiet_NaN(),
                                                std::numeric_limits<double>::infinity(),
                                                -std::numeric_limits<double>::infinity(),
                                                std::numeric_limits<double>::denorm_min(),
                                                DBL_MAX, -DBL_MAX, 1e300, -1e300, FLT_MAX * 2.0};
    const size_t kind = dice.below(size_t(strict) + 2);
    switch (kind) {
    case 0: return dice.pick(within);
    case 1: return std::round(dice.between(0, 1000) * 100) / 100;
    case 2: return strict >= 1 ? dice.pick(beyond) : dice.pick(within);
    default: return dice.pick(special);
    }
}

// A point of an area, or one just beside it that reaches a neighbour.
std::optional<Click> click_on(Dice& dice, const std::string& placement, const Surface& surface) {
    if (surface.areas.empty()) return std::nullopt;
    const Area& area = dice.pick(surface.areas);
    const bool beside = !area.outside.empty() && dice.chance(0.2);
    const Point& point = dice.pick(beside ? area.outside : area.inside);
    return Click{placement, point.x, point.y, area.flags};
}

std::vector<uint32_t> read_tokens(const Facts& facts, const Surface& surface) {
    std::vector<uint32_t> tokens = facts.tokens;
    tokens.insert(tokens.end(), surface.tokens.begin(), surface.tokens.end());
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

// A value at one of a rule's edges: the constant it compares with, or just either side of it
// (a hair's breadth, half a unit, a unit), so that each threshold is met, missed and crossed.
double edge_value(Dice& dice, const std::vector<double>& constants) {
    const double c = dice.pick(constants);
    static const std::vector<double> steps = {0, 0, 1e-6, 0.5, 1};
    const double step = dice.pick(steps) * (step_scale(c));
    return dice.chance(0.5) ? c + step : c - step;
}

// A value for a variable the rules compare with: half the time at one of their edges.
double value_for(Dice& dice, int strict, const std::vector<double>* edges) {
    if (edges && !edges->empty() && dice.chance(0.5)) return edge_value(dice, *edges);
    return value(dice, strict);
}

template <class Key>
const std::vector<double>* edges_of(const std::map<Key, std::vector<double>>& edges, const Key& key) {
    const auto found = edges.find(key);
    return found == edges.end() ? nullptr : &found->second;
}

// A value for a named variable that a scenario file can hold, as a reproducer and the Windows
// run replay cases from their files: an unsigned one (FD_XBAR) takes the nearest whole number
// from 0 to the most it keeps.
double named_value(Dice& dice, int strict, const std::string& name, const std::vector<double>* edges) {
    const double given = value_for(dice, strict, edges);
    if (bench::named_value_fits(name, given)) return given;
    if (std::isnan(given)) return 0;
    return std::floor(std::clamp(given, 0.0, double(bench::unsigned_named_max)));
}

void add(Scenario& scenario, uint64_t at, std::vector<Action> actions) {
    Step step;
    step.at = at;
    step.actions = std::move(actions);
    scenario.steps.push_back(std::move(step));
}

// `hands_off`: no click in the case's first half, so that states its inputs alone reach (a fire
// a click on a handle would have put out) come up before anything is clicked, and are then
// clicked on.
void inputs(Scenario& scenario, const std::string& gauge, const Facts& facts, const Surface& surface, Dice& dice,
            int strict, bool hands_off) {
    const std::vector<uint32_t> tokens = read_tokens(facts, surface);
    // A gauge with rules plays long enough for its longest timing to pass twice, and holds
    // still now and then for exactly one of its timings, a cycle less or a cycle more.
    uint64_t longest = 0;
    for (uint64_t c : facts.edges.cycles) longest = std::max(longest, c);
    scenario.cycles = std::clamp<uint64_t>(2 * longest + 20, input_cycles, longest_input_case);
    for (uint64_t at = 1; at < scenario.cycles; ++at) {
        if (!facts.edges.cycles.empty() && dice.chance(0.08)) {
            at += dice.pick(facts.edges.cycles) + dice.below(3) - 1;
            continue;
        }
        if (dice.chance(0.25)) continue;  // quiet cycles: what the gauge does on its own
        if (!facts.edges.together.empty() && dice.chance(0.15)) {
            // Every variable one rule's condition compares, at its edges in the same cycle: half
            // the time each at the constant in the same place of its list, moved the same way,
            // as a condition names its bounds side by side (a window's two lower bounds).
            std::vector<Action> sets;
            const auto& together = dice.pick(facts.edges.together);
            size_t longest_list = 0;
            for (const auto& [token, constants] : together) longest_list = std::max(longest_list, constants.size());
            const bool alike = dice.chance(0.5);
            const size_t place = dice.below(longest_list);
            static const std::vector<double> steps = {0, 1e-6, 0.5, 1};
            const double step = dice.pick(steps) * (dice.chance(0.5) ? 1 : -1);
            for (const auto& [token, constants] : together) {
                const double c = constants[std::min(place, constants.size() - 1)];
                sets.push_back(SetVariable{token, alike ? c + step * step_scale(c) : edge_value(dice, constants)});
            }
            add(scenario, at, std::move(sets));
            continue;
        }
        switch (dice.below(7)) {
        case 0:
        case 1:
            if (!tokens.empty()) {
                const uint32_t token = dice.pick(tokens);
                add(scenario, at, {SetVariable{token, value_for(dice, strict, edges_of(facts.edges.values, token))}});
            }
            break;
        case 2:
            if (!tokens.empty()) {
                const uint32_t token = dice.pick(tokens);
                add(scenario, at, {RampVariable{token, std::nullopt, value_for(dice, strict, edges_of(facts.edges.values, token)),
                                                1 + dice.below(30)}});
            }
            break;
        case 3:
        case 4:
            if (auto click = click_on(dice, gauge, surface); click && !(hands_off && at < scenario.cycles / 2))
                add(scenario, at, {*click});
            break;
        case 5:
            if (!facts.owned.empty()) {
                const std::string& name = dice.pick(facts.owned);
                add(scenario, at, {WriteNamed{name, named_value(dice, strict, name, edges_of(facts.edges.named, name))}});
            } else if (!facts.shared.empty()) {
                static const std::vector<int32_t> words = {0, 1, 2, -1, INT32_MAX, INT32_MIN};
                add(scenario, at, {WriteShared{facts.shared, dice.pick(words)}});
            }
            break;
        default:
            if (dice.chance(0.3)) add(scenario, at, {KillGauge{gauge}, ReloadGauge{gauge}});
            break;
        }
    }
}

// Two placements of the gauge, each killed and reloaded again and again, with a click now and
// then so that whatever a click opens is open when the gauge goes.
void lifecycle(Scenario& scenario, const std::string& gauge, const Surface& surface, Dice& dice) {
    const std::string second = gauge + "_2";
    scenario.cycles = lifecycle_reloads * 3 + 2;
    for (uint64_t reload = 0; reload < lifecycle_reloads; ++reload) {
        const uint64_t at = 1 + reload * 3;
        if (auto click = click_on(dice, gauge, surface)) add(scenario, at, {*click});
        const std::string& which = reload % 2 ? second : gauge;
        add(scenario, at + 1, {KillGauge{which}, ReloadGauge{which}});
    }
}

}  // namespace

Scenario make_case(const std::string& gauge, const Facts& facts, const Surface& surface, uint64_t seed, CaseKind kind,
                   int strict) {
    Dice dice(seed);
    Scenario scenario;
    scenario.name = gauge + "-" + std::to_string(seed);
    if (kind == CaseKind::lifecycle) lifecycle(scenario, gauge, surface, dice);
    else {
        // Decided by a dice of its own, so that the other cases stay as they were.
        const bool hands_off = facts.rules && !surface.areas.empty() && Dice(seed ^ 0xC1C4ull).chance(0.25);
        inputs(scenario, gauge, facts, surface, dice, strict, hands_off);
    }
    return scenario;
}

Scenario vary_case(const Scenario& kept, const std::string& gauge, const Facts& facts, const Surface& surface,
                   uint64_t seed, int strict) {
    Dice dice(seed ^ 0x9E3779B97F4A7C15ull);
    const Scenario fresh = make_case(gauge, facts, surface, seed, CaseKind::inputs, strict);
    Scenario varied = fresh;
    varied.name = gauge + "-" + std::to_string(seed) + "-varied";
    const uint64_t cut = 1 + dice.below(std::max<uint64_t>(kept.cycles, 2) - 1);
    varied.steps.clear();
    for (const Step& step : kept.steps)
        if (step.at < cut) varied.steps.push_back(step);
    for (const Step& step : fresh.steps)
        if (step.at >= cut) varied.steps.push_back(step);
    varied.cycles = std::max(kept.cycles, fresh.cycles);
    return varied;
}

Layout case_layout(const std::string& gauge, const Surface& surface, const Scenario& scenario) {
    Layout layout;
    layout.width = std::max(surface.width, 1);
    layout.height = std::max(surface.height, 1);
    layout.gauges.push_back({gauge, 0, 0, gauge, 1});
    const std::string second = gauge + "_2";
    for (const Step& step : scenario.steps)
        for (const Action& action : step.actions)
            if (auto* kill = std::get_if<KillGauge>(&action); kill && kill->gauge == second) {
                layout.width *= 2;
                layout.gauges.push_back({gauge, surface.width, 0, second, 2});
                return layout;
            }
    return layout;
}

}  // namespace bench::check

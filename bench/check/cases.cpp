// Generated cases: seeded sequences of everything the gauge reads and answers. One action a
// cycle (a kill comes with its reload), so a case reads back from JSON exactly as it was made.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

#include "internal.h"
#include "host.h"

namespace bench::check {
namespace {

constexpr uint64_t input_cycles = 90;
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

void add(Scenario& scenario, uint64_t at, std::vector<Action> actions) {
    Step step;
    step.at = at;
    step.actions = std::move(actions);
    scenario.steps.push_back(std::move(step));
}

void inputs(Scenario& scenario, const std::string& gauge, const Facts& facts, const Surface& surface, Dice& dice,
            int strict) {
    const std::vector<uint32_t> tokens = read_tokens(facts, surface);
    scenario.cycles = input_cycles;
    for (uint64_t at = 1; at < input_cycles; ++at) {
        if (dice.chance(0.25)) continue;  // quiet cycles: what the gauge does on its own
        switch (dice.below(7)) {
        case 0:
        case 1:
            if (!tokens.empty()) add(scenario, at, {SetVariable{dice.pick(tokens), value(dice, strict)}});
            break;
        case 2:
            if (!tokens.empty())
                add(scenario, at, {RampVariable{dice.pick(tokens), std::nullopt, value(dice, strict), 1 + dice.below(30)}});
            break;
        case 3:
        case 4:
            if (auto click = click_on(dice, gauge, surface)) add(scenario, at, {*click});
            break;
        case 5:
            if (!facts.owned.empty()) add(scenario, at, {WriteNamed{dice.pick(facts.owned), value(dice, strict)}});
            else if (!facts.shared.empty()) {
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
    else inputs(scenario, gauge, facts, surface, dice, strict);
    return scenario;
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

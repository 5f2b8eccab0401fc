// Shrinking a failing case: first the cycles after the failure, then steps (halves, quarters
// ... single steps), then each value towards 0 or 1, keeping every change after which the case
// still breaks the same invariant.
#include <cmath>

#include "internal.h"
#include "reference.h"

namespace bench::check {
namespace {

// Candidates played at most: a failure is shrunk in bounded time.
constexpr int max_attempts = 80;

// Simpler values than `value`, simplest first: 0, 1, -1, then round powers of ten of its sign
// up to its size.
std::vector<double> simpler_values(double value) {
    std::vector<double> values = {0.0, 1.0, -1.0};
    for (double power : {1e3, 1e6, 1e9, 1e12, 1e38, 1e300})
        if (std::isfinite(value) ? power < std::fabs(value) : std::isinf(value)) values.push_back(std::signbit(value) ? -power : power);
    std::erase_if(values, [&](double simple) { return simple == value; });
    return values;
}

std::vector<Action> simpler(const Action& action) {
    std::vector<Action> candidates;
    if (auto* set = std::get_if<SetVariable>(&action)) {
        for (double value : simpler_values(set->value)) candidates.push_back(SetVariable{set->token, value});
    } else if (auto* ramp = std::get_if<RampVariable>(&action)) {
        candidates.push_back(SetVariable{ramp->token, ramp->to});
        if (ramp->from) candidates.push_back(SetVariable{ramp->token, *ramp->from});
    } else if (auto* named = std::get_if<WriteNamed>(&action)) {
        // Only what a reproducer's file can hold (an unsigned name takes no -1).
        for (double value : simpler_values(named->value))
            if (named_value_fits(named->name, value)) candidates.push_back(WriteNamed{named->name, value});
    } else if (auto* shared = std::get_if<WriteShared>(&action)) {
        for (int32_t value : {0, 1})
            if (shared->value != value) candidates.push_back(WriteShared{shared->name, value});
    }
    return candidates;
}

}  // namespace

Scenario shrink(Scenario scenario, const std::string& invariant,
                const std::function<std::optional<Finding>(const Scenario&)>& fails) {
    int attempts = 0;
    std::optional<uint64_t> failed_at;
    auto still_fails = [&](const Scenario& candidate) {
        if (++attempts > max_attempts) return false;
        const auto finding = fails(candidate);
        if (!finding || finding->invariant != invariant) return false;
        failed_at = finding->cycle;
        return true;
    };
    auto cut_after_failure = [&] {
        if (!failed_at || *failed_at + 1 >= scenario.cycles) return;
        Scenario shorter = scenario;
        shorter.cycles = *failed_at + 1;
        std::erase_if(shorter.steps, [&](const Step& step) { return step.at > shorter.cycles; });
        if (still_fails(shorter)) scenario = std::move(shorter);
    };
    still_fails(scenario);  // where it fails now
    cut_after_failure();
    for (size_t chunk = std::max<size_t>(scenario.steps.size() / 2, 1); chunk >= 1; chunk /= 2) {
        for (size_t start = 0; start < scenario.steps.size() && attempts < max_attempts;) {
            Scenario fewer = scenario;
            const size_t end = std::min(start + chunk, fewer.steps.size());
            fewer.steps.erase(fewer.steps.begin() + long(start), fewer.steps.begin() + long(end));
            if (still_fails(fewer)) scenario = std::move(fewer);
            else start += chunk;
        }
        if (chunk == 1) break;
    }
    cut_after_failure();
    for (Step& step : scenario.steps)
        for (size_t i = 0; i < step.actions.size(); ++i)
            for (const Action& candidate : simpler(step.actions[i])) {
                if (attempts >= max_attempts) break;
                const Action kept = step.actions[i];
                step.actions[i] = candidate;
                if (still_fails(scenario)) {
                    // A ramp made a set is simplified further in the next round.
                    if (std::holds_alternative<RampVariable>(kept)) --i;
                    break;
                }
                step.actions[i] = kept;
            }
    return scenario;
}

}  // namespace bench::check

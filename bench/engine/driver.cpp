#include "driver.h"

#include <thread>

namespace bench {

Driver::Driver(Engine& engine, DriverOptions options) : engine_(engine), options_(std::move(options)) {}

bool Driver::cycle(const std::function<void()>& after) {
    if (options_.feed && !fed_waiting_) {
        FeedView view;
        held([this, &view] { view = engine_.feed_view(); });
        // The feed may wait on the network: the panel is free meanwhile.
        std::optional<std::vector<Action>> asked = options_.feed(view);
        if (!asked) return false;
        fed_ = std::move(*asked);
        fed_waiting_ = true;
    }
    held([this, &after] { finish(after); });
    return true;
}

void Driver::finish(const std::function<void()>& after) {
    if (options_.due && !options_.due()) return;
    fed_waiting_ = false;
    for (const Action& action : fed_) engine_.apply(action, Source::feed);
    fed_.clear();
    engine_.finish_cycle();
    if (options_.refusal_ends_run && !engine_.refused().empty()) throw InputError(engine_.refused().front());
    if (after) after();
}

// The work given is a lambda of at most two captures, which std::function keeps without
// allocating: a still panel's cycles allocate nothing.
void Driver::held(const std::function<void()>& work) const {
    if (options_.holding) options_.holding(work);
    else work();
}

void Driver::pace(double speed) {
    if (options_.fast) return;
    const auto period = std::chrono::duration<double>(1.0 / (options_.rate * speed));
    next_tick_ += std::chrono::duration_cast<Clock::duration>(period);
    const auto now = Clock::now();
    if (next_tick_ < now - std::chrono::milliseconds(250)) next_tick_ = now;
    std::this_thread::sleep_until(next_tick_);
}

}  // namespace bench

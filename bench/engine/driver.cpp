#include "driver.h"

#include <thread>

namespace bench {

Driver::Driver(Engine& engine, DriverOptions options) : engine_(engine), options_(std::move(options)) {}

bool Driver::cycle(const std::function<void()>& after) {
    std::unique_lock<std::mutex> held;
    if (options_.lock) held = std::unique_lock(*options_.lock);
    if (options_.feed) {
        const FeedView view = engine_.feed_view();
        // The feed may wait on the network: the panel is free meanwhile.
        if (held.owns_lock()) held.unlock();
        const std::optional<std::vector<Action>> fed = options_.feed(view);
        if (!fed) return false;
        if (options_.lock) held.lock();
        for (const Action& action : *fed) engine_.apply(action, Source::feed);
    }
    engine_.finish_cycle();
    if (options_.refusal_ends_run && !engine_.refused().empty()) throw InputError(engine_.refused().front());
    if (after) after();
    return true;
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

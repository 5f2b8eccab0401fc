// The one loop behind every way of driving the engine (`run`, `serve`, `fly`, check's cases):
// each cycle a live feed's actions, the engine's cycle, what the front end does after it
// (pictures, tiles, checks), then the wait for the next cycle at the rate asked. A front end
// says only what it does around a cycle and what a refused scenario action means to it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "engine.h"

namespace bench {

// A live source of actions (a flight simulator): called before each cycle's steps, cycle 0
// included, with what it may see of the panel; what it returns is applied first. nullopt ends
// the run before that cycle. It runs while nothing holds the panel: it may wait (on the
// network) as long as its own deadline allows.
using Feed = std::function<std::optional<std::vector<Action>>(const FeedView& view)>;

struct DriverOptions {
    double rate = 18.0;  // cycles per second at speed 1
    bool fast = false;   // as fast as it goes: no waiting between cycles
    Feed feed{};
    // A scenario's action the panel refuses ends the run as bad input (InputError with the
    // engine's failure line); otherwise the engine's "refused" event and failure are all.
    bool refusal_ends_run = false;
    // Runs the work it is given with the front end's lock held (a front end whose other threads
    // reach the engine): everything the driver does to the engine goes through it, never the
    // feed. A function rather than a std::mutex because the 32-bit Windows bench's threads
    // library has no mutex. Empty: the work runs as it is.
    std::function<void(const std::function<void()>& work)> holding{};
    // Asked with the lock held, just before the engine's cycle: false leaves the cycle, and the
    // feed's actions for it, to a later call (a live page paused since it last looked runs no
    // further cycle). Empty: every call is due.
    std::function<bool()> due{};
};

class Driver {
public:
    Driver(Engine& engine, DriverOptions options);

    // One cycle, when due: the feed's actions for the open cycle, the engine's cycle, then
    // `after` (with the lock held). False when the feed ended, before anything of the cycle ran. Throws
    // InputError for a refused scenario action when refusal_ends_run.
    bool cycle(const std::function<void()>& after = {});
    // Waits until the next cycle is due at `speed` times the rate (not at all when fast). A
    // driver that fell more than a quarter second behind starts the count again from now
    // rather than racing through the cycles it missed.
    void pace(double speed = 1.0);

private:
    using Clock = std::chrono::steady_clock;

    void held(const std::function<void()>& work) const;
    void finish(const std::function<void()>& after);

    Engine& engine_;
    const DriverOptions options_;
    Clock::time_point next_tick_ = Clock::now();
    std::vector<Action> fed_;   // the feed's actions for the cycle being made
    bool fed_waiting_ = false;  // fed_ is for a cycle not run yet
};

}  // namespace bench

// The live page's time travel: the panel shown as it was at a past cycle, rebuilt by the
// engine from its journal (engine.h), with its picture drawn once at the end; stepping on
// from there replays the journal, and acting or resuming there goes on from that cycle.
#include "live_panel.h"

namespace serve {

// → runs one cycle: in the past, the next one as it ran; at the latest cycle, a new one.
void LivePanel::step() {
    if (engine_->in_past()) return travel_to(engine_->cycle() + 1);
    paused_ = true;
    ++steps_requested_;
}

// "back": one cycle back (the panel pauses); "now": to the latest cycle the run reached.
void LivePanel::travel(const std::string& what) {
    if (what == "now") {
        if (engine_->in_past()) travel_to(engine_->journal().now());
        return;
    }
    // Refused before anything changes: the panel goes on as it was.
    if (const std::string why = engine_->why_not_rebuild(engine_->cycle() - 1); !why.empty()) throw Refused(why);
    paused_ = true;
    steps_requested_ = 0;
    // A recording keeps what was done up to here; what follows in the past belongs to no one.
    end_recording();
    travel_to(engine_->cycle() - 1);
}

LivePanel::TravelTurn::TravelTurn(std::atomic<bool>& taken) : taken_(taken) {
    if (taken_.exchange(true)) throw Refused("a step through time is still under way; ask again once it is shown");
}

void LivePanel::go_to(uint64_t cycle) {
    {
        const TravelTurn turn(travelling_);
        std::lock_guard lock(mutex_);
        // Beyond the latest is the latest; before the first, the journal says why not.
        cycle = std::min(cycle, engine_->journal().now());
        if (cycle == engine_->cycle()) return;
        paused_ = true;
        steps_requested_ = 0;
        if (cycle < engine_->cycle()) end_recording();
        travel_to(cycle);
    }
    // The pages' streams take the cycle reached at once, not at their next wake.
    news_.notify_all();
}

// Nothing is drawn while the cycles are replayed: a fresh renderer draws the picture of the
// cycle reached, once.
void LivePanel::travel_to(uint64_t cycle) {
    if (const std::string why = engine_->why_not_rebuild(cycle); !why.empty()) throw Refused(why);
    renderer_.reset();
    try {
        engine_->rebuild(cycle);
    } catch (const bench::Refusal& refusal) {
        show_rebuilt();
        throw Refused(refusal.what());
    } catch (...) {
        show_rebuilt();  // whatever panel there is, drawn
        throw;
    }
    show_rebuilt();
}

void LivePanel::show_rebuilt() {
    renderer_ = std::make_unique<host::Renderer>(engine_->panel());
    for (const auto& [id, gauge] : engine_->gauges())
        if (gauge->installed()) renderer_->draw(*gauge);
    // A gauge of the new panel may sit where the old one did, with the same count of changes:
    // each tile compares the new picture whole with the one the pages have, and sends what
    // differs (for a jump, mostly a few gauges' needles and lamps, not the whole panel).
    for (auto& [id, tile] : tiles_) tile.compare_whole_next();
    capture_tiles();
    changed_state();
}

json LivePanel::travel_state() {
    const bench::Journal& journal = engine_->journal();
    return {{"cycle", engine_->cycle()}, {"now", journal.now()}, {"first", journal.start() + 1},
            {"past", engine_->in_past()}, {"why_not", journal.why_not()}};
}

}  // namespace serve

/*
 * Keeps the inputs applied since a fresh panel, so any later cycle can be replayed. Entries
 * (actions and played scenarios) and variable sets live in two vectors, each ordered by cycle.
 * Each entry records how many sets came before it, which lets inputs_of merge the two back into
 * applied order. Every add goes through room, which charges the byte bound. When the bound or a
 * set's 32-bit cycle offset would overflow, room calls lose, which clears everything and refuses
 * input until restart. cut drops a cycle and all after it.
 */
#include "journal.h"

#include <algorithm>
#include <cstdint>

namespace bench {
namespace {

// What an input holds beyond its own record: a scenario's steps with their actions and
// expectations (the text they carry inside their records counts there; longer names are rare).
size_t held_bytes(const JournalInput& input) {
    // Capacities, not sizes, are counted, so the bound follows the storage actually held. An
    // action input, or a null scenario pointer, holds nothing extra.
    const auto* scenario = std::get_if<std::shared_ptr<const Scenario>>(&input.what);
    if (!scenario || !*scenario) return 0;
    size_t bytes = sizeof(Scenario);
    for (const Step& step : (*scenario)->steps)
        bytes += sizeof(Step) + step.actions.capacity() * sizeof(Action) + step.expectations.capacity() * sizeof(Expectation);
    return bytes;
}

}  // namespace

void Journal::restart(uint64_t cycle, uint64_t base, size_t messages) {
    // Clearing keeps the vectors' capacity for the new journal. Emptying why_not_ makes usable()
    // true again.
    entries_.clear();
    sets_.clear();
    entry_bytes_ = 0;
    start_ = now_ = cycle;
    base_ = base;
    messages_ = messages;
    why_not_.clear();
}

void Journal::lose(uint64_t cycle, std::string why) {
    entries_.clear();
    sets_.clear();
    // The memory is released because nothing is added again until restart; usable() is now false.
    entries_.shrink_to_fit();
    sets_.shrink_to_fit();
    entry_bytes_ = 0;
    start_ = now_ = cycle;
    why_not_ = std::move(why);
}

bool Journal::room(uint64_t cycle, size_t more) {
    // Once the journal is lost, each later add is refused without calling lose again, so the first
    // reason stays.
    if (!usable()) return false;
    // A set keeps its cycle in 32 bits: seven years at 18 cycles a second.
    if (bytes() + more <= journal_max_bytes && cycle - start_ < UINT32_MAX) return true;
    // journal_max_bytes >> 20 turns the byte bound into megabytes, giving 128.
    lose(cycle, "the journal of this panel reached its limit (" + std::to_string(journal_max_bytes >> 20) +
                    " MB) at cycle " + std::to_string(cycle) +
                    "; past cycles can be shown again from the next fresh panel (a scenario played)");
    return false;
}

void Journal::add(uint64_t cycle, JournalInput input) {
    // The size is worked out before room, so the bound includes this input itself.
    const size_t bytes = sizeof(Entry) + held_bytes(input);
    if (!room(cycle, bytes)) return;
    // sets_before takes the current set count; inputs_of uses it to put this entry after exactly
    // those sets.
    entries_.push_back({cycle, sets_.size(), std::move(input), bytes});
    entry_bytes_ += bytes;
}

void Journal::add_set(uint64_t cycle, const SetVariable& set) {
    // A set stores its cycle as an offset from start_; room has already ensured that the offset
    // stays below UINT32_MAX.
    if (room(cycle, sizeof(Set))) sets_.push_back({uint32_t(cycle - start_), set.token, set.value});
}

void Journal::cut(uint64_t cycle) {
    // This finds the first entry at or after `cycle`; it relies on entries being ordered by cycle.
    const auto later = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.cycle >= cycle; });
    // Bytes are subtracted before the erase so that entry_bytes_ matches the entries that remain.
    // Sets need no count, as bytes() derives their share from sets_.size().
    for (auto entry = later; entry != entries_.end(); ++entry) entry_bytes_ -= entry->bytes;
    entries_.erase(later, entries_.end());
    const auto later_set =
        std::find_if(sets_.begin(), sets_.end(), [&](const Set& set) { return set.cycle >= cycle - start_; });
    sets_.erase(later_set, sets_.end());
    // now_ only moves back; a run already before `cycle` keeps its place.
    now_ = std::min(now_, cycle);
}

void Journal::inputs_of(uint64_t cycle, std::vector<Replayed>& inputs) const {
    const auto entry_before = [](const Entry& entry, uint64_t wanted) { return entry.cycle < wanted; };
    const auto set_before = [](const Set& set, uint64_t wanted) { return set.cycle < wanted; };
    auto entry = std::lower_bound(entries_.begin(), entries_.end(), cycle, entry_before);
    // Both binary searches rely on each vector being in cycle order; sets are searched by their
    // offset from start_.
    auto set = std::lower_bound(sets_.begin(), sets_.end(), cycle - start_, set_before);
    inputs.clear();
    // A set belongs before an entry when its index is below that entry's sets_before. Example:
    // sets s0, s1 and s2 in cycle 5 and one entry with sets_before 2 give s0, s1, the entry, then
    // s2.
    const auto set_due = [&](size_t before) {
        return set != sets_.end() && set->cycle == cycle - start_ && size_t(set - sets_.begin()) < before;
    };
    for (; entry != entries_.end() && entry->cycle == cycle; ++entry) {
        for (; set_due(entry->sets_before); ++set) inputs.push_back(SetVariable{set->token, set->value});
        // The pointer points into entries_, so it stays valid only while the journal is not added
        // to, cut or cleared.
        inputs.push_back(&entry->input);
    }
    // Sets applied after the cycle's last entry, or in a cycle with no entries, come last.
    for (; set_due(sets_.size()); ++set) inputs.push_back(SetVariable{set->token, set->value});
}

}  // namespace bench

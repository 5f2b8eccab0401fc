#include "journal.h"

#include <algorithm>
#include <cstdint>

namespace bench {

void Journal::restart(uint64_t cycle, uint64_t base, size_t messages) {
    entries_.clear();
    sets_.clear();
    start_ = now_ = cycle;
    base_ = base;
    messages_ = messages;
    why_not_.clear();
}

void Journal::lose(uint64_t cycle, std::string why) {
    entries_.clear();
    sets_.clear();
    start_ = now_ = cycle;
    why_not_ = std::move(why);
}

bool Journal::room(uint64_t cycle) {
    if (!usable()) return false;
    // A set keeps its cycle in 32 bits: seven years at 18 cycles a second.
    if (size() < journal_max_inputs && cycle - start_ < UINT32_MAX) return true;
    lose(cycle, "the journal of this panel reached its limit (" + std::to_string(journal_max_inputs) + " inputs) at cycle " +
                    std::to_string(cycle) + "; past cycles can be shown again from the next fresh panel (a scenario played)");
    return false;
}

void Journal::add(uint64_t cycle, JournalInput input) {
    if (room(cycle)) entries_.push_back({cycle, sets_.size(), std::move(input)});
}

void Journal::add_set(uint64_t cycle, const SetVariable& set) {
    if (room(cycle)) sets_.push_back({uint32_t(cycle - start_), set.token, set.value});
}

void Journal::cut(uint64_t cycle) {
    const auto later = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.cycle >= cycle; });
    entries_.erase(later, entries_.end());
    const auto later_set =
        std::find_if(sets_.begin(), sets_.end(), [&](const Set& set) { return set.cycle >= cycle - start_; });
    sets_.erase(later_set, sets_.end());
    now_ = std::min(now_, cycle);
}

void Journal::inputs_of(uint64_t cycle, std::vector<Replayed>& inputs) const {
    const auto entry_before = [](const Entry& entry, uint64_t wanted) { return entry.cycle < wanted; };
    const auto set_before = [](const Set& set, uint64_t wanted) { return set.cycle < wanted; };
    auto entry = std::lower_bound(entries_.begin(), entries_.end(), cycle, entry_before);
    auto set = std::lower_bound(sets_.begin(), sets_.end(), cycle - start_, set_before);
    inputs.clear();
    const auto set_due = [&](size_t before) {
        return set != sets_.end() && set->cycle == cycle - start_ && size_t(set - sets_.begin()) < before;
    };
    for (; entry != entries_.end() && entry->cycle == cycle; ++entry) {
        for (; set_due(entry->sets_before); ++set) inputs.push_back(SetVariable{set->token, set->value});
        inputs.push_back(&entry->input);
    }
    for (; set_due(sets_.size()); ++set) inputs.push_back(SetVariable{set->token, set->value});
}

}  // namespace bench

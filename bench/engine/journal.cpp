#include "journal.h"

#include <algorithm>

namespace bench {

void Journal::restart(uint64_t cycle, uint64_t base, size_t messages) {
    entries_.clear();
    start_ = now_ = cycle;
    base_ = base;
    messages_ = messages;
    why_not_.clear();
}

void Journal::lose(uint64_t cycle, std::string why) {
    entries_.clear();
    start_ = now_ = cycle;
    why_not_ = std::move(why);
}

void Journal::add(uint64_t cycle, JournalInput input) {
    if (usable()) entries_.push_back({cycle, std::move(input)});
}

void Journal::cut(uint64_t cycle) {
    const auto later = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.cycle >= cycle; });
    entries_.erase(later, entries_.end());
    now_ = std::min(now_, cycle);
}

std::vector<const JournalInput*> Journal::inputs_of(uint64_t cycle) const {
    const auto by_cycle = [](const Entry& entry, uint64_t wanted) { return entry.cycle < wanted; };
    std::vector<const JournalInput*> inputs;
    for (auto entry = std::lower_bound(entries_.begin(), entries_.end(), cycle, by_cycle);
         entry != entries_.end() && entry->cycle == cycle; ++entry)
        inputs.push_back(&entry->input);
    return inputs;
}

}  // namespace bench

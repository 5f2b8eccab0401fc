// What the engine applied since the panel was last fresh, cycle by cycle: enough to rebuild
// any cycle since then exactly. The gauges keep state inside their modules (latches, timers)
// that no snapshot of variables holds, but the panel is deterministic: a fresh panel given
// the same inputs in the same cycles is the same panel. So a past cycle is rebuilt by
// replaying the journal into a fresh panel instead of keeping pictures or states.
//
// What is kept: every action a person or a feed applied (a scenario's own actions come with
// the scenario) and every scenario played, each with its cycle, in the order applied. A
// variable set is 16 bytes (a feed sends many every cycle); who set it is not kept, as only
// the value counts again. A fresh panel starts the journal again. A module whose file changed on disk cannot be loaded as it
// was, so its rebuild ends the journal until the next fresh panel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "scenario.h"

namespace bench {

enum class Source;

// One input: an action from outside the scenario, or a scenario played from the panel as it
// stood (a scenario played on a fresh panel starts a journal, whose fresh panel it is).
struct JournalInput {
    struct Applied {
        Action action;
        Source source;
    };
    std::variant<Applied, std::shared_ptr<const Scenario>> what;
};

// Bytes kept at most, every input counted at what it holds (a variable set 16 bytes; a
// scenario played from the panel as it stood, whole, with each of its steps, actions and
// expectations): a feed changing 30 variables every cycle fills it in about four hours at 18
// cycles a second, a scenario of a million steps played again and again in a few plays. Then
// the journal is lost, as no earlier start can be made; the next fresh panel starts one again.
constexpr size_t journal_max_bytes = 128u << 20;

// An input as it is applied again: a variable set, or one kept whole.
using Replayed = std::variant<SetVariable, const JournalInput*>;

class Journal {
public:
    // A fresh panel with `cycle` open; `base` is the engine's cycle of the scenario's cycle 0
    // then, and `messages` how many message boxes the engine had heard.
    void restart(uint64_t cycle, uint64_t base, size_t messages);
    // Nothing before the open cycle `cycle` can be rebuilt any more, for `why`.
    void lose(uint64_t cycle, std::string why);
    void add(uint64_t cycle, JournalInput input);
    void add_set(uint64_t cycle, const SetVariable& set);
    // The run has reached the open cycle `cycle`.
    void reached(uint64_t cycle) { now_ = std::max(now_, cycle); }
    // The run goes on from the open cycle `cycle`: what was applied there and later is dropped.
    void cut(uint64_t cycle);

    bool usable() const { return why_not_.empty(); }
    // Why no cycle can be rebuilt ("" when one can).
    const std::string& why_not() const { return why_not_; }
    uint64_t start() const { return start_; }  // the fresh panel's open cycle
    uint64_t now() const { return now_; }      // the latest open cycle the run reached
    uint64_t base() const { return base_; }
    size_t messages() const { return messages_; }
    // The inputs applied in `cycle`, in their order, into `inputs` (emptied first).
    void inputs_of(uint64_t cycle, std::vector<Replayed>& inputs) const;
    size_t size() const { return entries_.size() + sets_.size(); }
    // What the inputs kept hold, in bytes, as the bound counts them.
    size_t bytes() const { return entry_bytes_ + sets_.size() * sizeof(Set); }

private:
    bool room(uint64_t cycle, size_t more);

    struct Entry {
        uint64_t cycle;
        size_t sets_before;  // applied after that many sets
        JournalInput input;
        size_t bytes;        // what it holds, itself included
    };
    struct Set {
        uint32_t cycle;  // after the start
        uint32_t token;
        double value;
    };
    // Each in the order applied, so by cycle.
    std::vector<Entry> entries_;
    std::vector<Set> sets_;
    size_t entry_bytes_ = 0;
    uint64_t start_ = 0, now_ = 0, base_ = 0;
    size_t messages_ = 0;
    std::string why_not_ = "the panel has not started";
};

}  // namespace bench

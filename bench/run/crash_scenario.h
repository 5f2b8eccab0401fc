// What a run has played so far, kept ready in case a gauge crashes the process: `run` and
// `fly` then leave it beside their output as a scenario (crashed.json, its panel in
// crashed.panel.json) that `panelbench check --reproduce` and `run` replay up to the crash.
//
// Each action is written to the journal file in the run's partial folder once it has been
// applied; the signal handler only writes the action under way and the journal's end (both
// made ready beforehand), then puts the partial folder in place: write, rename and unlink
// alone, which are safe there. A run that ends without a crash removes the journal before it
// commits its output. On Windows, which has no crash handler here, it keeps nothing
// (crash_scenario_none.cpp).
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "layout.h"
#include "output_folder.h"
#include "scenario.h"

namespace bench {

class CrashScenario {
public:
    // Starts the journal in `partial` (the run's partial folder) and makes it the process's
    // one kept journal. `commit` puts the partial folder in place as the output `out`.
    CrashScenario(const std::filesystem::path& partial, const std::filesystem::path& out, CrashCommit commit,
                  const Scenario& played, const Layout& layout);
    // No longer kept; the journal files are removed.
    ~CrashScenario();
    CrashScenario(const CrashScenario&) = delete;
    CrashScenario& operator=(const CrashScenario&) = delete;

    // The scenario cycle now open: the kept scenario runs up to it.
    void reached(uint64_t cycle);
    // Called around each action the engine applies (EngineListener): `applying` before, so
    // that an action a gauge crashes on is kept; `applied` after, when it was taken (an action
    // refused or dropped is not kept).
    void applying(const Action& action, uint64_t cycle);
    void applied(bool taken);

    // From the crash handler: finishes the journal and puts the output in place. Returns
    // what the crash line names (the scenario's path), or null when nothing was kept.
    const char* keep() const;

private:
    void write_text(const std::string& text) const;

    std::filesystem::path journal_, panel_;
    std::string kept_as_;  // the scenario's path once the output is in place
    CrashCommit commit_;
    int fd_ = -1;
    bool first_step_ = true;
    std::string pending_;  // the step of the action under way, with its separator
    std::atomic<bool> pending_ready_{false};
    char end_[64] = {};  // the journal's end for the open cycle
    std::atomic<int> end_length_{0};
};

// The journal of the run under way, if any: what the crash handler keeps.
const char* keep_crash_scenario();

}  // namespace bench

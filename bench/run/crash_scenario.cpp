/*
 * Keeps a journal file of the scenario played so far, which a crash handler can finish and commit
 * as the run's output. The constructor writes the panel and the scenario's head with its steps
 * array left open. `reached` prepares the closing text for the current cycle, `applying` prepares
 * an action's step and `applied` appends it once taken. `keep` writes whatever is prepared and
 * runs the commit.
 */
#include "crash_scenario.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "scenario_writer.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// The one registered journal; the handler's exchange takes it at most once.
std::atomic<const CrashScenario*> kept{nullptr};

constexpr const char* scenario_name = "crashed.json";
constexpr const char* panel_name = "crashed.panel.json";

}  // namespace

CrashScenario::CrashScenario(const fs::path& partial, const fs::path& out, CrashCommit commit, const Scenario& played,
                             const Layout& layout)
    : journal_(partial / scenario_name), panel_(partial / panel_name), kept_as_((out / scenario_name).string()),
      commit_(std::move(commit)) {
    std::ofstream(panel_) << layout_json(layout).dump(2) << "\n";
    // O_EXCL makes this fail when a journal file already exists.
    fd_ = ::open(journal_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot write " + journal_.string());
    nlohmann::json written = {{"name", played.name + "-crashed"}, {"layout", panel_name}};
    // What the played scenario's warm-up did comes first again.
    if (played.warm_up) written["warm_up"] = scenario_json(played, panel_name)["warm_up"];
    std::string head = written.dump();
    // The head's closing brace becomes a comma so that "steps" and, later, "cycles" continue the
    // same object.
    head.back() = ',';
    write_text(head + " \"steps\": [");
    reached(0);
    kept.store(this);
}

CrashScenario::~CrashScenario() {
    kept.store(nullptr);
    close(fd_);
    std::error_code ignored;
    fs::remove(journal_, ignored);
    fs::remove(panel_, ignored);
}

void CrashScenario::write_text(const std::string& text) const {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        // A failed write stops silently.
        if (n <= 0) return;
        done += size_t(n);
    }
}

void CrashScenario::reached(uint64_t cycle) {
    // Zeroed first so that a crash during snprintf writes no half-built end; `keep` then returns
    // null.
    end_length_.store(0);
    const int length = std::snprintf(end_, sizeof end_, "\n], \"cycles\": %llu}\n", static_cast<unsigned long long>(cycle));
    end_length_.store(length);
}

void CrashScenario::applying(const Action& action, uint64_t cycle) {
    // Cleared first so that `keep` never writes a half-built step.
    pending_ready_.store(false);
    nlohmann::json step = action_json(action);
    step["at"] = cycle;
    pending_ = (first_step_ ? "\n" : ",\n") + step.dump();
    pending_ready_.store(true);
}

void CrashScenario::applied(bool taken) {
    // The exchange clears the flag, so a step is written at most once; a refused action is
    // dropped.
    if (!pending_ready_.exchange(false) || !taken) return;
    write_text(pending_);
    first_step_ = false;
}

const char* CrashScenario::keep() const {
    // The action under way at the crash is kept, so replaying reaches the crash.
    if (pending_ready_.load()) write_text(pending_);
    const int length = end_length_.load();
    if (length <= 0 || ::write(fd_, end_, size_t(length)) != length) return nullptr;
    return commit_.run() ? kept_as_.c_str() : nullptr;
}

const char* keep_crash_scenario() {
    const CrashScenario* journal = kept.exchange(nullptr);
    return journal ? journal->keep() : nullptr;
}

}  // namespace bench

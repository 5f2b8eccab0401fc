// The invariants checked between cycles: key events and named-variable writes the facts do
// not declare, allocations in the per-cycle routines and mouse callbacks, and what reloads
// leave behind (open files, mappings, heap).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <sstream>
#include <thread>

#include "allocations.h"
#include "host.h"
#include "internal.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of heap in use (GCC ships no header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace bench::check {

const std::vector<InvariantInfo>& invariants() {
    static const std::vector<InvariantInfo> list = {
        {"crash", "the process does not die of a signal in a gauge routine or callback, and no gauge ends, forks or signals it or closes its standard descriptors"},
        {"hang", "no routine or callback takes longer than the budget (framework/gauge.h: all run on the panel thread, one at a time)"},
        {"memory-error", "no memory error (AddressSanitizer, sanitizer build)"},
        {"undefined-behaviour", "no undefined behaviour, float-to-integer overflow included (UBSan)"},
        {"allocation", "no heap allocation in the update, generate and draw routines and mouse callbacks (framework/gauge.h: the per-cycle path and mouse callbacks allocate nothing)"},
        {"key-event", "only the key events the gauge's facts declare (framework/panel.h, send_key_event: sent from mouse callbacks)"},
        {"named-write", "only the named variables the gauge's facts declare change (framework/panel.h, register_named_var and init_named_var)"},
        {"file-write", "no file written, made or removed in its current folder or the one above it (it may read its Sound/) (framework/gauge.h: the per-cycle path opens no file)"},
        {"shared-write", "no shared memory written or made but the shared word its facts name, and that one only read"},
        {"leak", "kill, unload and reload leave no open file, mapping or heap behind (framework/gauge.h: kill gives back what install and initialize took)"},
    };
    return list;
}

namespace {

size_t count_entries(const char* folder) {
    size_t n = 0;
    if (DIR* dir = opendir(folder)) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

// Mappings of files: a module copy left loaded shows there; the allocators' anonymous
// mappings, which come and go with the heap (and the sanitizer's quarantine), do not.
size_t count_file_mappings() {
    size_t n = 0;
    if (FILE* in = std::fopen("/proc/self/maps", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, in)) n += std::strchr(line, '/') != nullptr;
        std::fclose(in);
    }
    return n;
}

size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

struct Resources {
    size_t files = 0, mappings = 0, heap = 0;
    static Resources now() { return {count_entries("/proc/self/fd"), count_file_mappings(), heap_in_use()}; }
};

// A leak is what grows with every reload: at least one open file or mapping a reload, or
// this much heap a reload beyond the engine's own bookkeeping between two measurements (its
// event log's buffer, maps of what it last showed, and the run's picture snapshots, of which
// a busy machine may have a few more in flight: about 100 KB for a small panel). Fewer
// reloads than this measure nothing. A gauge that leaks a sound's buffer on each reload
// (about 130 KB) is still found after a few reloads.
constexpr size_t heap_per_reload = 1024;
constexpr size_t heap_slack = 256 * 1024;
constexpr size_t reloads_measured = 8;
// A growth is measured again this many times, this far apart, before it counts.
constexpr int leak_rechecks = 10;
constexpr auto leak_recheck_pause = std::chrono::milliseconds(100);

class Watcher {
public:
    Watcher(std::string gauge, Facts facts, const Scenario& scenario, std::filesystem::path work_dir)
        : gauge_(std::move(gauge)), facts_(std::move(facts)), work_dir_(std::move(work_dir)), files_(files_seen()) {
        for (const Step& step : scenario.steps)
            for (const Action& action : step.actions) {
                if (std::holds_alternative<ReloadGauge>(action)) reload_cycles_.push_back(step.at);
                if (auto* shared = std::get_if<WriteShared>(&action); shared && shared->name == facts_.shared)
                    shared_writes_.push_back({step.at, shared->value});
            }
        gauge_allocations.count = 0;
    }

    std::optional<Finding> operator()(uint64_t cycle, host::Panel& panel) {
        if (auto found = key_events(panel)) return found;
        if (auto found = named_writes(cycle, panel)) return found;
        if (auto found = files(cycle)) return found;
        if (auto found = shared_memory(cycle)) return found;
        if (auto found = allocations()) return found;
        return leaks(cycle);
    }

private:
    // The case's current folder holds only what the gauge may read: anything written, made
    // or removed there is a file the gauge does not own (a panel's folder is the simulator's).
    // The current folder and the one above it (which holds only the current folder), by the
    // names the gauge would use ("Sound/x.wav", "../x").
    std::map<std::string, FileStamp> files_seen() const {
        std::map<std::string, FileStamp> seen;
        const std::string own = work_dir_.filename().string();
        for (auto& [name, stamp] : files_under(work_dir_.parent_path()))
            if (name == own) continue;
            else if (name.rfind(own + "/", 0) == 0) seen[name.substr(own.size() + 1)] = stamp;
            else seen["../" + name] = stamp;
        return seen;
    }

    std::optional<Finding> files(uint64_t cycle) {
        const auto now = files_seen();
        if (now == files_) return std::nullopt;
        auto finding = [&](const std::string& what) {
            return Finding{"file-write", "", cycle, what + " in its current folder or the one above, which it does not own"};
        };
        for (const auto& [name, stamp] : now)
            if (auto was = files_.find(name); was == files_.end()) return finding("made '" + name + "'");
            else if (was->second != stamp) return finding("wrote '" + name + "'");
        for (const auto& [name, stamp] : files_)
            if (!now.count(name)) return finding("removed '" + name + "'");
        return std::nullopt;
    }

    // The case's shared-memory namespace holds only the gauge's shared word, written by the
    // panel's outside writer (the engine, as the scenario says) and read by the gauge.
    std::optional<Finding> shared_memory(uint64_t cycle) {
        if (prefix_.empty()) prefix_ = namespace_prefix();
        for (const std::string& name : shared_objects(prefix_)) {
            if (name != facts_.shared)
                return Finding{"shared-write", "", cycle,
                               "mapped the shared memory '" + name + "', which its facts do not name"};
            const int32_t written = written_shared(cycle);
            if (const auto word = shared_word(prefix_, name); word && *word != written)
                return Finding{"shared-write", "", cycle,
                               "changed its shared word '" + name + "' to " + std::to_string(*word) + " (written from outside: " +
                                   std::to_string(written) + "); it only reads it"};
        }
        return std::nullopt;
    }

    // What the outside writer last wrote into the shared word by the end of `cycle` (0 at the start).
    int32_t written_shared(uint64_t cycle) const {
        int32_t value = 0;
        for (const auto& [at, written] : shared_writes_)
            if (at <= cycle) value = written;
        return value;
    }

    std::optional<Finding> key_events(host::Panel& panel) {
        const auto& events = panel.key_events();
        for (; seen_events_ < events.size(); ++seen_events_) {
            const host::KeyEvent& event = events[seen_events_];
            if (facts_.key_events.count(event.id)) continue;
            char text[96];
            std::snprintf(text, sizeof text, "sent key event 0x%X (value %u), which its facts do not declare", event.id,
                          event.value);
            return Finding{"key-event", event.routine ? event.routine : "", event.cycle, text};
        }
        return std::nullopt;
    }

    std::optional<Finding> named_writes(uint64_t cycle, host::Panel& panel) {
        for (const auto& [name, variable] : panel.named().all()) {
            const double value = host::read_named_storage(variable.storage, variable.type);
            auto [last, fresh] = named_.try_emplace(name, value);
            const bool changed = !fresh && !(last->second == value || (value != value && last->second != last->second));
            last->second = value;
            if (!changed || std::find(facts_.named.begin(), facts_.named.end(), name) != facts_.named.end()) continue;
            return Finding{"named-write", "", cycle, "changed the named variable '" + name + "', which its facts do not declare"};
        }
        return std::nullopt;
    }

    // A gauge that plays sounds starts them from its routines and callbacks, as its description
    // asks, and the system's sound device allocates for it there: not the gauge's allocation,
    // and not told apart from one, so such a gauge is not held to this invariant.
    std::optional<Finding> allocations() {
        const uint64_t count = gauge_allocations.count.exchange(0);
        if (count == 0 || facts_.sounds) return std::nullopt;
        const char* routine = gauge_allocations.routine.load();
        return Finding{"allocation", routine ? routine : "", gauge_allocations.cycle.load(),
                       std::to_string(count) + " heap allocation(s) in its own code"};
    }

    // Measured after the middle reload (by then everything the first reloads make lazily, the
    // engine's and the libraries' caches, is made) and after the last.
    std::optional<Finding> leaks(uint64_t cycle) {
        if (reload_cycles_.size() < 2 * reloads_measured) return std::nullopt;
        const size_t middle = reload_cycles_.size() / 2;
        if (cycle == reload_cycles_[middle]) base_ = Resources::now();
        if (cycle != reload_cycles_.back()) return std::nullopt;
        const size_t reloads = reload_cycles_.size() - 1 - middle;
        // What other threads are still letting go of is not a leak (the sound library frees a
        // closed device on its mixing thread, which a loaded machine delays): a growth counts
        // only when it is still there after a moment.
        std::string grew = growth(Resources::now(), reloads);
        for (int again = 0; again < leak_rechecks && !grew.empty(); ++again) {
            std::this_thread::sleep_for(leak_recheck_pause);
            grew = growth(Resources::now(), reloads);
        }
        if (grew.empty()) return std::nullopt;
        return Finding{"leak", "kill_routine", cycle, "after " + std::to_string(reloads) + " more reloads: " + grew};
    }

    // What grew beyond the allowance since the middle reload ("" when nothing did).
    std::string growth(const Resources& end, size_t reloads) const {
        std::ostringstream grew;
        if (end.files >= base_.files + reloads) grew << "open files " << base_.files << " -> " << end.files << "; ";
        if (end.mappings >= base_.mappings + reloads) grew << "mappings " << base_.mappings << " -> " << end.mappings << "; ";
        if (end.heap > base_.heap + heap_slack + reloads * heap_per_reload) grew << "heap in use grew " << (end.heap - base_.heap) << " bytes; ";
        return grew.str();
    }

    std::string gauge_;
    Facts facts_;
    std::filesystem::path work_dir_;
    std::map<std::string, FileStamp> files_;  // as the case began
    std::string prefix_;                       // of the child's shared-memory namespace
    std::vector<std::pair<uint64_t, int32_t>> shared_writes_;
    std::vector<uint64_t> reload_cycles_;
    size_t seen_events_ = 0;
    std::map<std::string, double> named_;
    Resources base_;
};

}  // namespace

Watch invariant_watch(const std::string& gauge, const Facts& facts, const Scenario& scenario,
                      const std::filesystem::path& work_dir) {
    auto watcher = std::make_shared<Watcher>(gauge, facts, scenario, work_dir);
    return [watcher](uint64_t cycle, host::Panel& panel) { return (*watcher)(cycle, panel); };
}

}  // namespace bench::check

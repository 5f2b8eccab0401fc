// What the rooms of the validator share: the gauge's facts and surface, the generated case,
// a finding, and the child process a case runs in.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "layout.h"
#include "rules.h"
#include "scenario.h"

namespace host {
class Panel;
}

namespace bench::check {

// What the gauge's facts declare (from the catalogue); empty for a gauge without facts.
struct Facts {
    bool known = false;                  // the catalogue has the gauge
    std::vector<uint32_t> tokens;        // simulator variables it reads
    std::vector<std::string> named;      // named variables it registers or writes
    std::vector<std::string> owned;      // those it registers itself (writable by scenarios)
    std::set<uint32_t> key_events;       // key events it may send
    std::string shared;                  // its shared word, if any
    bool sounds = false;                 // it plays sounds through the system
    bool rules = false;                  // it has rules (gauges/<name>/rules.json)
    rules::Edges edges;                  // what its rules compare with: values and cycles
};
Facts facts_of(const std::string& gauge);
// What the gauges of a panel declare together (a whole panel's crash scenario is held to them).
Facts facts_of(const Layout& layout);

// What the module shows the host once started: its size, the variables it binds or refreshes,
// and its mouse areas with the flags each takes (found by hit-testing every pixel).
struct Point {
    int32_t x = 0, y = 0;
};
struct Area {
    int x = 0, y = 0, width = 0, height = 0;  // the box its points span
    uint32_t flags = 0;
    std::vector<Point> inside;   // points that reach it (a sample)
    std::vector<Point> outside;  // points just beside its box that reach another area
};
struct Surface {
    int width = 0, height = 0;
    std::vector<uint32_t> tokens;
    std::vector<Area> areas;
};

// A broken invariant: which, where and what was seen.
struct Finding {
    std::string invariant;
    std::string routine;
    uint64_t cycle = 0;
    std::string detail;
};

// The invariants by name, each with the line the docs and reports give it.
struct InvariantInfo {
    const char* name;
    const char* meaning;
};
const std::vector<InvariantInfo>& invariants();

// ---- Cases ----

enum class CaseKind { lifecycle, inputs };
// A seeded case on `target`, placed once (inputs) or twice (lifecycle).
Scenario make_case(const std::string& gauge, const Facts& facts, const Surface& surface, uint64_t seed, CaseKind kind,
                   int strict);
// A case varied from `kept`, one that reached lines no case before it did (check --coverage):
// its steps up to a cycle picked by `seed`, then seed's own inputs case from there on, so that
// what it reached is explored further, as coverage-guided fuzzers vary their inputs.
Scenario vary_case(const Scenario& kept, const std::string& gauge, const Facts& facts, const Surface& surface,
                   uint64_t seed, int strict);
Layout case_layout(const std::string& gauge, const Surface& surface, const Scenario& scenario);

// ---- Playing (the one place that calls the engine) ----

// Called after every cycle with the panel; a finding ends the play.
using Watch = std::function<std::optional<Finding>(uint64_t cycle, host::Panel& panel)>;
// Plays the scenario on the layout with the modules of `module_dir`, writing the engine's
// output into `scratch` (made and removed by the caller). Returns the first finding.
// `rules`, when given, is held over the play (the engine hands it every cycle).
std::optional<Finding> play(const Scenario& scenario, const Layout& layout, const std::filesystem::path& module_dir,
                            const std::filesystem::path& scratch, const Watch& watch, rules::Holder* rules = nullptr);
// The gauge's surface, from a panel that has loaded and started it.
Surface discover(const std::filesystem::path& module_dir, const std::string& gauge);

// ---- A case kept apart (isolation.cpp) ----

// The current folder the case's gauges see, in its scratch folder, with a copy of the build's
// Sound/ (the files a gauge may read). Made before the case starts.
std::filesystem::path case_work_dir(const std::filesystem::path& scratch);
void make_case_work_dir(const std::filesystem::path& scratch, const std::filesystem::path& module_dir);
// Every file and folder under `folder`, by its relative path, with its size and write time.
struct FileStamp {
    uintmax_t size = 0;
    long long written = 0;
    bool operator==(const FileStamp&) const = default;
};
std::map<std::string, FileStamp> files_under(const std::filesystem::path& folder);

// The check's own folder in the temporary folder is this prefix and its process id, then a
// unique ending; its ledger lists every child's shared-memory namespace, one a line.
inline const std::string check_folder_prefix = "panelbench-check-";
inline const std::string ledger_name = "namespaces";
// From now on each child's namespace is added to `ledger` before the child starts (none when
// empty).
void keep_ledger(const std::filesystem::path& ledger);
void note_in_ledger(const std::string& space);
// Removes what checks that ended without clearing up (killed outright) left in the temporary
// folder: their folders and the shared-memory objects their ledgers name. Only this user's,
// and only of processes that are gone.
void clear_dead_checks();

// Each child has a shared-memory namespace of its own: named in the parent (`child` counts
// the parent's children), entered in the child before anything maps shared memory, and its
// objects removed by the parent once the child has ended, however it ended.
std::string child_namespace(uint64_t child);
void enter_namespace(const std::string& space);
void remove_shared_objects(const std::string& space);
// In the child: the object-name prefix of its namespace, the names of the objects in it (the
// prefix taken off), and the first word of one of them.
std::string namespace_prefix();
std::vector<std::string> shared_objects(const std::string& prefix);
std::optional<int32_t> shared_word(const std::string& prefix, const std::string& name);

// ---- Invariants while playing ----

// Everything checked after each cycle of one case (key events, named writes, allocations,
// files and shared memory written, leaks over reloads), bound to the gauge's facts; the
// case's current folder is `work_dir`, as it is when the watch is made.
Watch invariant_watch(const std::string& gauge, const Facts& facts, const Scenario& scenario,
                      const std::filesystem::path& work_dir);

// ---- The child process ----

struct ChildLimits {
    double budget_seconds = 2;   // one routine or callback
    double case_seconds = 120;   // the whole child, whatever it is doing
};
// What a child said: its lines on the result channel, and its standard error.
struct ChildResult {
    std::vector<std::string> lines;
    std::string errors;
    std::optional<Finding> finding;  // from the lines, the errors or how it ended
};
// What runs in the child; it writes result lines with `say`.
using ChildBody = std::function<void(const std::function<void(const std::string&)>& say)>;
// A child under way: its process, its two pipes, and when it is given up on.
struct Child {
    int pid = 0;
    int result_fd = -1, error_fd = -1;
    std::chrono::steady_clock::time_point deadline;
    std::string shared_namespace;  // its own, emptied when it ends
};
// Runs `body` in a child process: crash lines, a watchdog on the call site, and the
// sanitizers' reports become a finding. Children are started from one thread (the
// validator's own never runs threads, so a fork copies no lock another thread holds) and
// may run side by side; finish_child reads one to its end.
Child start_child(const ChildBody& body, const ChildLimits& limits);
// Throws Interrupted, the child killed and gone, when SIGINT or SIGTERM stops the check.
ChildResult finish_child(const Child& child);
// Kills a child the check no longer waits for, and removes what it leaves behind.
void abandon_child(const Child& child);
ChildResult in_child(const ChildBody& body, const ChildLimits& limits);
// A scenario on a layout in a child, watched by the invariants of `gauge`, in `scratch`
// (made and removed by the caller).
Child start_play(const std::string& gauge, const Facts& facts, const Scenario& scenario, const Layout& layout,
                 const std::filesystem::path& module_dir, const std::filesystem::path& scratch, const ChildLimits& limits);

// ---- Shrinking ----

// The smallest scenario found (fewest steps, simplest values) that still breaks the same
// invariant; `fails` plays a candidate.
Scenario shrink(Scenario scenario, const std::string& invariant,
                const std::function<std::optional<Finding>(const Scenario&)>& fails);

}  // namespace bench::check

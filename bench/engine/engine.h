// The one engine behind every way of driving the panel (`run`, `serve`, `fly`): it owns the
// panel and its placements, hears what the gauges do (key events, message boxes, sounds),
// applies actions, plays a scenario (its steps, ramps and expectations with their windows) and
// words every event and result. A front end feeds actions in and reads events out; it never
// applies an action, checks an expectation or words an event itself.
//
// Cycles: the engine's moment is "cycle N open": actions applied now belong to cycle N, and
// finish_cycle() runs N's update (none for a panel just loaded, its cycle 0), notes what
// changed and checks what is due; then cycle N + 1 is open. Everything runs on the thread that
// calls the engine, which a front end guards as it needs; the engine itself has no threads.
//
// What throws: making an engine, reset() and playing a scenario throw InputError for a file that cannot
// be played (a module that does not load, a gauge that is not placed, a warm-up the panel
// refuses); apply() throws Refusal for a person's or a feed's action the panel cannot take;
// rebuild() and journal_scenario() throw Refusal for a past they cannot give. finish_cycle()
// throws nothing of its own: a playing scenario's action the panel refuses is a "refused"
// event and a failure of the scenario, and the rest of its step acts; refused() tells the front
// end, which decides what follows (`run` ends as bad input, the live page goes on).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host.h"
#include "journal.h"
#include "layout.h"
#include "rules.h"
#include "scenario.h"
#include "shared_words.h"

namespace observe {
struct SoundEvent;
}

namespace bench {

// An action the panel cannot take; the message says which field and why ("click: (5, 6) is
// outside every mouse area of limitsel ...").
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Who asked for an action: it decides only what is logged. A person's variable edits are
// logged; a scenario's are in its file, and a feed's come every cycle. A feed's named write
// to a name nobody registered is dropped quietly (a flight simulator sends what it has).
enum class Source { scenario, feed, person };

// Where the engine's words go. Called on the engine's thread, inside the engine's calls.
class EngineListener {
public:
    // What the gauges and the actions did, with its "cycle": the event log.
    virtual void event(nlohmann::json event) = 0;
    // What a played scenario's checks found: "play", "expect" and "play_done" entries.
    virtual void outcome(nlohmann::json outcome) { (void)outcome; }
    // A fresh panel was made (at the start and on reset()), before any gauge loads on it:
    // the moment to hook drawing into it.
    virtual void new_panel(host::Panel& panel) { (void)panel; }
    // A placement's module is about to be unloaded (reload): forget what is kept of it.
    virtual void unloading(const host::Gauge& gauge) { (void)gauge; }
    // The panel is about to go (reset, the engine's end): unhook from it.
    virtual void closing_panel() {}
    // Around every action applied, in the scenario cycle it belongs to: `applying` before it
    // reaches the panel (a gauge may crash on it), `applied` after, with whether it took
    // effect (false when refused or dropped). A listener may keep them; it must not apply any.
    virtual void applying(const Action& action, uint64_t cycle) { (void)action, (void)cycle; }
    virtual void applied(bool taken) { (void)taken; }
    // Judges a picture expectation against what the front end draws: "" when it holds, else
    // why not, after `where`. `last_chance`: the step's window closes with this check. A front
    // end that compares no pictures leaves them holding.
    virtual std::string judge_picture(const Step& step, const ExpectPicture& expected, const std::string& where,
                                      bool last_chance) {
        (void)step, (void)expected, (void)where, (void)last_chance;
        return "";
    }

protected:
    ~EngineListener() = default;
};

// What a played scenario found.
struct Results {
    size_t passed = 0;
    std::vector<std::string> failures;
};

// The state a recording starts from: every variable the gauges read that a scenario can set,
// the named variables, the shared word, and the placements that are killed.
struct PanelState {
    std::map<uint32_t, double> variables;
    std::map<std::string, double> named;
    std::map<std::string, int32_t> shared;
    std::vector<std::string> killed;
};

// What a live feed sees of the panel when it is asked for a cycle's actions: a copy, so that
// the feed may wait on the network without the panel.
struct FeedView {
    uint64_t cycle = 0;                        // the scenario cycle the actions are for
    std::vector<host::KeyEvent> key_events;    // sent since the last view
    std::set<std::string> named;               // the named variables registered now
};

struct EngineOptions {
    std::filesystem::path module_dir;  // <name> + the system's module extension, .res, .elements
    Layout layout;
    ElementNames names;                // element names by placement id
    std::string file_name = "";        // how failures name the scenario file ("demo.json")
    bool time_gauges = false;          // keep each gauge's update and drawing times
    bool keep_journal = false;         // keep what is applied, so that past cycles can be rebuilt
    // Hears each cycle after its update: what the panel shows, sent and played, and the
    // actions applied since the last update (a gauge's rules are held here).
    std::function<void(const rules::CycleSeen&)> after_update{};
};

struct Timing {
    double update_total = 0, update_worst = 0, draw_total = 0, draw_worst = 0;
    uint64_t count = 0;
    void add(double update, double draw);
};

// One engine at a time in a process: the platform's message boxes and sounds have one sink
// each for the whole process (bench/observe), and an engine takes both when it is made and
// clears both when it closes. A second engine made while one lives takes them over, and the
// first one's closing unhooks the second; a front end that makes a new engine closes the old
// one first (check plays each case in a process of its own).
class Engine : host::VariableReads {
public:
    // Makes the panel and loads every placement (the panel's cycle 0 is open), and takes the
    // process's message and sound sinks. Throws InputError, saying why, when a placement's
    // module does not load.
    Engine(EngineOptions options, EngineListener& listener);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // A fresh panel: every placement a fresh module copy, every variable, named variable and
    // key event gone, the shared words at 0; its cycle 0 is open. The engine's cycle count
    // goes on (a front end's timeline never runs backwards).
    void reset();

    // Plays `scenario` from the open cycle (its cycle 0), on a fresh panel (reset()) when
    // `fresh`: its cycle-0 steps act at the next finish_cycle(). Its warm-up, if any, is
    // played first, quietly (no events, no outcomes), from the panel as it stands, which the
    // caller makes fresh; the warm-up's actions are journaled as a person's. Throws
    // InputError, before anything changes, when it acts on a gauge that is not placed, and
    // when the panel refuses one of the warm-up's actions.
    void play(Scenario scenario, bool fresh);
    bool playing() const { return playing_ != nullptr; }
    const Scenario* scenario() const;
    // Results of the scenario played last (or playing).
    const Results& results() const { return results_; }
    // A failure found outside the scenario's expectations (a picture that differs).
    void add_failure(std::string failure);
    // The open cycle as the playing (or last played) scenario counts it.
    uint64_t scenario_cycle() const { return open_ - base_; }

    // Applies an action now, in the open cycle. Throws Refusal.
    void apply(const Action& action, Source source);
    // The open cycle's scenario steps, ramps and update; then changes noted and expectations
    // checked. The next cycle is open afterwards.
    void finish_cycle();
    // The playing scenario's actions the panel refused in the cycle finished last, each as its
    // failure says it ("demo.json:12: click: ...").
    const std::vector<std::string>& refused() const { return refused_; }
    // What a feed sees now.
    FeedView feed_view();

    // Kills every gauge, so that the sound device lets go; what that causes belongs to the
    // last cycle run.
    void kill_all();
    // Reloads a placement: a fresh copy of its file is loaded first, so a file that does not
    // load leaves the running one ("reload_failed"). `rebuilt` says its file changed.
    void reload(const std::string& id, bool rebuilt);
    PanelState snapshot() const;

    // ---- Time travel (with keep_journal) ----
    // What was applied since the panel was last fresh.
    const Journal& journal() const { return journal_; }
    // The journal up to cycle `to` as a scenario whose cycle 0 is the engine's cycle `from`:
    // what came before (since the panel was fresh) is its warm-up, so that it replays to
    // exactly what the panel showed; actions in cycles after `from` are its steps. A variable
    // no gauge reads is left out. Throws Refusal when the journal cannot give it (kept none,
    // lost, `from` before the fresh panel, or a scenario played after `from`).
    Scenario journal_scenario(uint64_t from, uint64_t to) const;
    // Makes `cycle` the open cycle again, as it was, by replaying the journal into a fresh
    // panel (or on from the open cycle when `cycle` lies ahead of it, up to the journal's now).
    // Quiet: the listener hears no events and no outcomes meanwhile, and is told of the fresh
    // panel with rebuilding() true. Throws Refusal when the cycle cannot be rebuilt.
    void rebuild(uint64_t cycle);
    // Why rebuild(cycle) would be refused ("" when it would not): asked before anything is
    // paused or torn down, so that a refusal costs nothing.
    std::string why_not_rebuild(uint64_t cycle) const;
    bool rebuilding() const { return rebuilding_; }
    // A scenario's warm-up is being played: nothing is told, as while rebuilding.
    bool warming_up() const { return warming_up_; }
    // The open cycle lies before the latest one the run reached.
    bool in_past() const { return open_ < journal_.now(); }
    // The run goes on from the open cycle: the journal's later cycles are dropped, and a
    // "fork" event says so. Applying an action other than a scenario's, playing a scenario or
    // finishing a cycle in the past does this first.
    void continue_here();

    uint64_t cycle() const { return open_; }  // the open cycle, on the engine's count
    host::Panel& panel() { return *panel_; }
    const Layout& layout() const { return options_.layout; }
    const ElementNames& names() const { return options_.names; }
    // A placement's element names in depth-first order (none for a module without them).
    const std::vector<std::string>& element_names_of(const std::string& id) const;
    // The placement's running gauge; null when it did not load.
    host::Gauge* gauge(const std::string& id) const;
    const std::map<std::string, host::Gauge*>& gauges() const { return gauges_; }
    // The shared word a gauge on the panel reads ("" when none does).
    const std::string& shared_word() const { return shared_word_; }
    // Every simulator variable the gauges are known to read: their references' and any
    // other seen read. `grew` says whether it grew since the last call.
    const std::set<uint32_t>& variables_read(bool* grew = nullptr);
    const std::vector<std::string>& messages() const { return messages_; }
    const std::map<std::string, Timing>& timings() const { return timings_; }
    size_t event_count() const { return event_count_; }

private:
    struct Playing;
    struct ReadsUntold;

    void close();
    void fresh_panel();
    void start_journal();
    void keep(JournalInput input);
    void keep(const Action& action, Source source);
    void replay_cycle(std::vector<Replayed>& inputs);
    void tell(nlohmann::json outcome);
    void check_placements(const Scenario& scenario) const;
    void check_placements(const std::vector<Step>& steps, const Scenario& scenario) const;
    void warm_up(const Scenario& scenario);
    void carry_on(std::unique_ptr<Playing> before, uint64_t before_base);
    void make_panel();
    void load_all();
    void load(const std::string& id);
    void listen();
    void log(nlohmann::json event);
    host::Gauge& placed(const std::string& id, const std::string& field) const;
    // Applies an action; false when it is dropped quietly (a feed's named write to a name
    // nobody registered). Throws Refusal.
    bool take(const Action& action, Source source);
    void click(const Click& click);
    void update();
    void apply_steps();
    void refuse(const Step& step, const std::string& why);
    void advance_ramps();
    void check_due();
    void end_play();
    void note_changes();
    void note_channels(const host::Gauge& gauge);
    void heard_message(const char* caption, const char* text);
    void heard_sound(const observe::SoundEvent& event);
    void variable_read(uint32_t token) override;

    const EngineOptions options_;
    EngineListener& listener_;
    std::unique_ptr<host::Panel> panel_;
    std::map<std::string, host::Gauge*> gauges_;  // by placement id
    std::map<std::string, std::string> module_of_;  // placement id to gauge name
    std::map<const host::Gauge*, std::vector<std::pair<bool, double>>> shown_;  // last visibility and value
    std::map<std::string, double> named_shown_;  // named variables as last logged
    std::string shared_word_;
    BorrowedSharedWords shared_words_;  // given back as they were found

    uint64_t offset_ = 0;  // the engine's cycle of the panel's cycle 0
    uint64_t open_ = 0;    // the open cycle
    bool update_due_ = false;  // false while a fresh panel's cycle 0 is open
    size_t key_events_fed_ = 0;

    std::vector<std::string> messages_;
    std::vector<std::pair<std::string, bool>> sounds_this_cycle_;
    std::vector<Action> actions_since_update_;  // kept only for options_.after_update
    std::map<uint32_t, std::string> sound_names_;
    std::set<uint32_t> sounding_;  // buffers started and not stopped since
    std::set<uint32_t> tokens_read_;
    size_t tokens_told_ = 0;
    std::map<std::string, Timing> timings_;
    size_t event_count_ = 0;

    std::unique_ptr<Playing> playing_;
    uint64_t base_ = 0;  // the engine's cycle of the playing scenario's cycle 0
    Results results_;
    std::vector<std::string> refused_;  // in the cycle finished last

    Journal journal_;
    bool rebuilding_ = false;
    bool warming_up_ = false;
};

// The element names of every gauge in the module folder (from <name>.elements).
ElementNames read_element_names(const std::filesystem::path& module_dir);
// The same with each placement id of the layout naming its gauge's elements.
ElementNames with_placements(ElementNames names, const Layout& layout);

}  // namespace bench

// The whole panel running live for `panelbench serve`: the engine's panel cycled at the cycle
// rate on a thread of their own, with what a person does to it (clicks, variable edits,
// controls, a scenario played or recorded) applied through the engine between two cycles,
// what each placement shows kept as one tile (tiles.h: only what changed is sent), and
// the engine's events as a timeline. A past cycle can be shown again and gone on from
// (travel.cpp, from the engine's journal).
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "element_values.h"
#include "engine.h"
#include "host.h"
#include "layout.h"
#include "picture_judge.h"
#include "render.h"
#include "driver.h"
#include "scenario.h"
#include "tiles.h"

namespace serve {

namespace fs = std::filesystem;
using nlohmann::json;

// A request the panel refuses; the message says why (sent back as 400).
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct LiveOptions {
    fs::path module_dir;  // <name>.so, .res, .elements
    fs::path work_dir;    // the gauges' current directory (holds Sound/)
    double rate = 18.0;   // cycles per second at 1x
    // A live source of the variables (a flight simulator), asked before each cycle's update
    // while the panel's lock is not held; what it returns is applied first. nullopt means the
    // source is gone: run() returns.
    bench::Feed feed{};
    std::string feed_name{};  // what the page calls the source ("FlightGear at 127.0.0.1:5401")
    fs::path scenarios{"."};  // where a played scenario's reference pictures are (relative to it)
};

// What one page has already received; the next message brings only what is newer.
struct Reader {
    std::map<std::string, uint64_t> tiles;  // tile version by placement id
    uint64_t event_seq = 0;
    uint64_t state_version = 0;
    std::chrono::steady_clock::time_point values_sent{};
    std::chrono::steady_clock::time_point shared_sent{};  // the shared word's value, read less often
    uint64_t values_cycle = 0;  // the cycle whose values it got last
    uint64_t values_version = 0;  // of the panel's values (LivePanel::note_values)
    // The variable, named and element values it has (values_known: any at all).
    bool values_known = false;
    std::vector<std::pair<uint32_t, double>> tokens_known;
    json named_known;
    std::vector<ElementChannels> elements_known;
};

// Every placement is addressed by its id in the layout (the gauge's name when placed once).
class LivePanel : public bench::EngineListener {
public:
    LivePanel(bench::Layout layout, LiveOptions options);
    ~LivePanel();
    LivePanel(const LivePanel&) = delete;
    LivePanel& operator=(const LivePanel&) = delete;

    // Cycles the panel until `stop` is requested or the feed is gone.
    void run(std::stop_token stop);
    // Tells every page why the panel stopped (the last event it gets).
    void stopped(const std::string& why);

    // Everything the page needs to build itself: layout, mouse areas, element boxes,
    // variables, named variables, the shared word, controls and the sound files.
    json describe();
    // The next message for a page (server-sent event data), waiting up to `wait` for news;
    // empty when nothing changed.
    std::string next_message(Reader& reader, std::chrono::milliseconds wait);
    // A PNG of the panel's size with every mouse area and element box drawn on it.
    std::string overlay_png();
    // Cycles run and tiles encoded so far (the page's load and the server's).
    json statistics();
    // The open cycle, allocating nothing (a test counting allocations waits on it).
    uint64_t cycles();

    // What a person does; each takes effect before the next cycle. Throw Refused.
    json click(int x, int y);  // panel coordinates
    void set_variable(uint32_t token, double value);
    void write_named(const std::string& name, double value);
    void write_shared(const std::string& name, int32_t value);
    // pause, resume, step (or forward), 1x, 4x; back and now travel through past cycles
    // (travel.cpp).
    void control(const std::string& what);
    // Shows the panel as it was at `cycle` (pausing it): any from the first cycle the journal
    // can rebuild (Refused before it, saying why) to the latest (a later one is the latest).
    // travel.cpp.
    void go_to(uint64_t cycle);
    void kill(const std::string& id);
    void reload(const std::string& id);
    // Plays a scenario on a fresh panel, as `panelbench run` does, or from the panel as it
    // stands when `from_current_state`.
    void play(const std::string& scenario_text, const std::string& file_name, bool from_current_state = false);
    // A recording starts from the panel's full state; it is kept after stop until saved,
    // discarded or replaced by the next recording. With `checkpoint_every`, the saved
    // recording also expects the panel's picture every that many cycles (as checkpoint()).
    void start_recording(uint64_t checkpoint_every = 0);
    void stop_recording();
    void discard_recording();
    // While recording: the panel's picture as the page shows it now (the last cycle run)
    // becomes an expectation of the recording, its reference named as `fly --checkpoints`
    // names them ("recorded/panel-cNNNNN.png", beside the saved file), for the first
    // `panelbench run FILE --approve` to write. Returns that name.
    std::string checkpoint();
    // The recording as a scenario `panelbench run` replays to the same pictures and key events.
    json recorded();
    // The whole panel as the page shows it now (the last cycle run), as a recording's
    // checkpoint of this cycle expects it.
    bench::Image panel_picture();

    // The files of the sounds the gauges made, by name ("fireleft" -> Sound/fireleft.wav).
    std::optional<fs::path> sound_file(const std::string& name);
    // The layout's background picture (empty: none), which the page shows under the gauges.
    const fs::path& background_file() const { return layout_.background; }
    // The folder a played scenario sits in (its reference pictures are read from there).
    const fs::path& scenarios_folder() const { return options_.scenarios; }

    // The scenario played last on the panel: its results (tests compare them with run's).
    bench::Results results();
    // A picture of a failed picture expectation ("reference", "actual" or "diff") as PNG;
    // nullopt when there is none or it is no longer kept.
    std::optional<std::string> picture_png(uint64_t failure, const std::string& which);

private:
    struct Recording;

    // The engine's words and hooks (EngineListener), on the panel thread or a request's,
    // always with mutex_ held.
    void event(json event) override;
    void outcome(json outcome) override;
    void new_panel(host::Panel& panel) override;
    void unloading(const host::Gauge& gauge) override;
    void closing_panel() override { renderer_.reset(); }
    std::string judge_picture(const bench::Step& step, const bench::ExpectPicture& expected, const std::string& where,
                              bool last_chance) override;

    // Running, or paused with single steps asked for (under the lock).
    bool cycle_due() const { return !paused_ || steps_requested_ > 0; }
    void cycle_shown();
    void act(const bench::Action& action);
    void end_recording();
    void capture_tiles();
    void note_values();
    uint64_t news_stamp() const;
    void watch_files();
    const std::set<uint32_t>& shown_tokens();
    json variables_json();
    json areas_json(const host::Gauge& gauge, const bench::PlacedGauge& placed);
    json elements_json(const host::Gauge& gauge, const bench::PlacedGauge& placed);
    json named_values();
    json shared_value();
    void changed_state() { ++state_version_; }
    // Time travel (travel.cpp).
    void step();
    void travel(const std::string& what);
    void travel_to(uint64_t cycle);
    void show_rebuilt();
    json travel_state();
    // Held while a step through time is made, taken before the panel's lock: a rebuild replays
    // cycles and may take a while, so one asked for meanwhile is refused at once instead of
    // waiting its turn (thirty of them would hold the page for thirty times as long).
    class TravelTurn {
    public:
        explicit TravelTurn(std::atomic<bool>& taken);
        ~TravelTurn() { taken_.store(false); }
        TravelTurn(const TravelTurn&) = delete;
        TravelTurn& operator=(const TravelTurn&) = delete;

    private:
        std::atomic<bool>& taken_;
    };

    const bench::Layout layout_;
    const LiveOptions options_;

    std::atomic<bool> travelling_{false};  // a step through time under way (not queued behind)
    std::mutex mutex_;  // guards everything below; the panel thread holds it through a cycle
    std::condition_variable news_;
    PictureJudge pictures_;
    std::unique_ptr<host::Renderer> renderer_;
    std::unique_ptr<bench::Engine> engine_;
    // Each placement's module file as last loaded, and as last seen while it changes.
    struct Watched {
        fs::path file;
        fs::file_time_type loaded;
        std::optional<fs::file_time_type> changing;
    };
    std::map<std::string, Watched> watched_;  // by placement id
    std::map<std::string, Tile> tiles_;    // by placement id
    std::deque<json> events_;
    uint64_t event_seq_ = 0;
    uint64_t state_version_ = 1;
    uint64_t values_version_ = 0;  // grows when a cycle changed the values the page shows
    uint64_t values_print_ = 0;    // their fingerprint after the last cycle
    uint64_t news_told_ = 0;       // news_stamp() when the pages were last woken
    bool paused_ = false;
    int steps_requested_ = 0;
    int speed_ = 1;
    std::unique_ptr<Recording> recording_;
};

}  // namespace serve

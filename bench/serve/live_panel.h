// The whole panel running live for `panelbench serve`: the gauges of a layout cycled at the
// cycle rate on a thread of their own, with what a person does to them (clicks, variable
// edits, controls) applied between two cycles, what they show kept as one tile per gauge
// (tiles.h), and a timeline of what happened.
#pragma once

#include <chrono>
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

#include "host.h"
#include "layout.h"
#include "render.h"
#include "runner.h"
#include "scenario.h"
#include "shared_words.h"
#include "tiles.h"

namespace platform {
struct SoundEvent;
}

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
    // A live source of the variables (a flight simulator), called before each cycle's update;
    // what it returns is applied first. nullopt means the source is gone: run() returns.
    bench::Feed feed{};
    std::string feed_name{};  // what the page calls the source ("FlightGear at 127.0.0.1:5401")
};

// What one page has already received; the next message brings only what is newer.
struct Reader {
    std::map<std::string, uint64_t> tiles;  // tile version by gauge
    uint64_t event_seq = 0;
    uint64_t state_version = 0;
    std::chrono::steady_clock::time_point values_sent{};
    uint64_t values_cycle = 0;  // the cycle whose values it got last
};

class LivePanel {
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

    // What a person does; each takes effect before the next cycle. Throw Refused.
    json click(int x, int y);  // panel coordinates
    void set_variable(uint32_t token, double value);
    void write_named(const std::string& name, double value);
    void write_shared(const std::string& name, int32_t value);
    void control(const std::string& what);  // pause, resume, step, 1x, 4x
    void kill(const std::string& gauge);
    void reload(const std::string& gauge);
    void play(const std::string& scenario_text, const std::string& file_name);
    void start_recording();
    // The recording as a scenario `panelbench run` replays; keeps recording.
    json recorded();
    void stop_recording();

    // The files of the sounds the gauges made, by name ("fireleft" -> Sound/fireleft.wav).
    std::optional<fs::path> sound_file(const std::string& name);
    // The layout's background picture (empty: none), which the page shows under the gauges.
    const fs::path& background_file() const { return layout_.background; }

private:
    struct Playing;
    struct Recording;

    void load_all();
    host::Gauge& load(const std::string& name);
    void replace(const std::string& name, bool keep_old_on_failure);
    host::Gauge& gauge(const std::string& name);
    void cycle();
    void capture_tiles();
    void note_changes();
    void watch_files();
    void advance_ramps(uint64_t cycle);
    void check_pending(uint64_t cycle);
    void apply(const bench::Step& step, const bench::Action& action);
    void apply_fed(const std::vector<bench::Action>& actions);
    void note_tokens_read(host::Gauge& gauge);
    void log(json event);
    void heard_message(const char* caption, const char* text);
    void heard_sound(const platform::SoundEvent& event);
    std::set<uint32_t> shown_tokens() const;
    std::string shared_word() const;
    json variables_json();
    json areas_json(const host::Gauge& gauge, const bench::PlacedGauge& placed);
    json elements_json(const host::Gauge& gauge, const bench::PlacedGauge& placed);
    void changed_state() { ++state_version_; }

    const bench::Layout layout_;
    const LiveOptions options_;
    bench::ElementNames names_;

    std::mutex mutex_;  // guards everything below; the panel thread holds it through a cycle
    std::condition_variable news_;
    host::Panel panel_;
    std::unique_ptr<host::Renderer> renderer_;
    std::map<std::string, host::Gauge*> gauges_;
    std::map<std::string, fs::file_time_type> file_times_;
    std::map<std::string, Tile> tiles_;
    std::map<const host::Gauge*, std::vector<std::pair<bool, double>>> shown_;
    std::set<uint32_t> tokens_read_;
    bench::BorrowedSharedWords shared_words_;  // the shared word, given back as found
    std::vector<host::ServiceCall> trace_;
    std::map<uint32_t, std::string> sound_names_;
    std::map<std::string, fs::path> sound_files_;
    std::vector<std::string> messages_;
    std::vector<std::pair<std::string, bool>> sounds_this_cycle_;
    std::deque<json> events_;
    uint64_t event_seq_ = 0;
    uint64_t state_version_ = 1;
    bool cycling_ = false;  // inside a cycle, from the gauges' update on
    bool paused_ = false;
    bool fed_out_ = false;  // the feed is gone
    int steps_requested_ = 0;
    int speed_ = 1;
    std::unique_ptr<Playing> playing_;
    std::unique_ptr<Recording> recording_;
};

}  // namespace serve

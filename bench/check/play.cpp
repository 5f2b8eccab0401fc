// The validator's one door into the engine: a case is played as `panelbench run` plays a
// scenario, and the invariants watch the panel between cycles; the engine's feed ends the run
// at the first finding.
#include <algorithm>
#include <limits>
#include <map>
#include <sstream>

#include "host.h"
#include "internal.h"
#include "os.h"
#include "runner.h"
#include "system.h"

namespace bench::check {

std::optional<Finding> play(const Scenario& scenario, const Layout& layout, const std::filesystem::path& module_dir,
                            const std::filesystem::path& scratch, const Watch& watch, rules::Holder* rules) {
    std::optional<Finding> finding;
    RunOptions options;
    options.module_dir = module_dir;
    options.work_dir = case_work_dir(scratch);  // the case's own, with the build's Sound/
    options.out = scratch / "run";
    options.fast = true;
    options.progress = false;
    options.gif_every = 0;  // every gauge drawn, no animation written
    options.keep_crash_scenario = false;  // the case itself is the scenario
    // What is played is watched through the sound interfaces; the silent device, opened once
    // and left open across reloads, spares each case a capture device made and closed.
    options.capture_sound = false;
    options.rules = rules;
    options.before_cycle = [&](uint64_t cycle, host::Panel& panel) {
        if (cycle > 0 && !finding) finding = watch(cycle - 1, panel);
    };
    options.feed = [&](const FeedView&) -> std::optional<std::vector<Action>> {
        if (finding) return std::nullopt;  // the run ends here
        return std::vector<Action>{};
    };
    // The panel is watched before each cycle, so the last cycle is watched before one more
    // that the feed then ends unplayed.
    Scenario watched = scenario;
    ++watched.cycles;
    std::ostringstream report;
    run_scenario(watched, layout, options, report);
    return finding;
}

namespace {

// Up to a few dozen points that reach the area, and the points just beside its box that reach
// another one.
void sample_points(const host::Gauge& gauge, const MouseRect* rect, uint32_t flag, Area& area) {
    const int step = std::max(1, area.width * area.height / 48);
    int n = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) {
            const auto hit = gauge.hit(x, y, flag);
            if (hit && hit->rect == rect && n++ % step == 0) area.inside.push_back({x, y});
        }
    auto beside = [&](int x, int y) {
        const auto hit = gauge.hit(x, y, flag);
        if (hit && hit->rect != rect && hit->rect->mouse_callback && area.outside.size() < 16) area.outside.push_back({x, y});
    };
    for (int x = area.x; x < area.x + area.width; ++x) beside(x, area.y - 1), beside(x, area.y + area.height);
    for (int y = area.y; y < area.y + area.height; ++y) beside(area.x - 1, y), beside(area.x + area.width, y);
}

}  // namespace

Surface discover(const std::filesystem::path& module_dir, const std::string& gauge) {
    host::Panel panel;
    std::vector<host::ServiceCall> trace;
    panel.set_trace(&trace);
    host::Gauge& loaded = panel.load(module_dir / (gauge + host::system::module_extension));
    loaded.start();
    for (int i = 0; i < 3; ++i) {
        panel.begin_cycle();
        loaded.advance();
    }
    panel.set_trace(nullptr);
    Surface surface;
    surface.width = loaded.width(), surface.height = loaded.height();
    for (const host::ServiceCall& call : trace)
        if ((call.service == "init_host_var" || call.service == "refresh_host_var") && call.b < 0xFFFFFFFFu)
            surface.tokens.push_back(uint32_t(call.b));
    std::sort(surface.tokens.begin(), surface.tokens.end());
    surface.tokens.erase(std::unique(surface.tokens.begin(), surface.tokens.end()), surface.tokens.end());
    // Every flag bit some area takes, then each area's box per flag, found point by point.
    std::vector<uint32_t> flags;
    if (const MouseRect* list = loaded.mouse_list())
        for (const MouseRect* rect = list; rect->rect_type != mouse_end; ++rect)
            for (uint32_t bit = 1; bit; bit <<= 1)
                if ((rect->mouse_flags & bit) && std::find(flags.begin(), flags.end(), bit) == flags.end()) flags.push_back(bit);
    for (uint32_t flag : flags) {
        std::map<const MouseRect*, Area> boxes;
        for (int y = 0; y < surface.height; ++y)
            for (int x = 0; x < surface.width; ++x) {
                const auto hit = loaded.hit(x, y, flag);
                if (!hit || !hit->rect->mouse_callback) continue;
                auto [found, fresh] = boxes.try_emplace(hit->rect, Area{x, y, 1, 1, flag, {}, {}});
                Area& box = found->second;
                const int right = std::max(box.x + box.width, x + 1), bottom = std::max(box.y + box.height, y + 1);
                box.x = std::min(box.x, x), box.y = std::min(box.y, y);
                box.width = right - box.x, box.height = bottom - box.y;
            }
        for (auto& [rect, box] : boxes) {
            sample_points(loaded, rect, flag, box);
            surface.areas.push_back(box);
        }
    }
    return surface;
}

}  // namespace bench::check

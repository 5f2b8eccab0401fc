// The pictures of a run: the whole panel composed at chosen cycles (frames/cycle-NNNNN.png)
// and an animated picture of it (run.gif). Drawn with Cairo (pictures_cairo.cpp); a build
// without the drawing libraries (Windows) takes none (pictures_none.cpp). The panel picture is
// composed again only where a gauge's picture changed, and frames are encoded beside the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host.h"
#include "image.h"
#include "layout.h"

namespace bench {

class RunPictures {
public:
    // Called with a gauge whose picture drawn from what changed differs from its full redraw.
    using Difference = std::function<void(const host::Gauge& gauge)>;

    // Hooks into the panel's drawing; pictures go into `dir`. The panel must outlive this.
    // A `gif_every` of 0 writes no animation.
    // With `differs`, every gauge is also redrawn in full each time it draws, and compared.
    RunPictures(host::Panel& panel, const Layout& layout, const std::filesystem::path& dir, int gif_every, double rate,
                Difference differs = {});
    ~RunPictures();
    RunPictures(const RunPictures&) = delete;
    RunPictures& operator=(const RunPictures&) = delete;

    // Drops what is kept for a gauge (call before unloading it).
    void forget(const host::Gauge& gauge);
    // After cycle `cycle`: a frame of the panel if `frame`, an animation frame if `animated`;
    // `gauges` by their placement id in the layout.
    void take(uint64_t cycle, bool frame, bool animated, const std::map<std::string, host::Gauge*>& gauges);
    // What `target` (a placement id in `gauges`, or "panel") shows now, as of the last update:
    // an empty image when the gauge shows no picture, nullopt when this build draws nothing.
    std::optional<Image> picture(const std::string& target, const std::map<std::string, host::Gauge*>& gauges);
    // Finishes the animated picture and waits for the frames still being written; rethrows
    // the first failure to write one.
    void close();
    // Whether the animated picture stopped at its size limit before the run's end.
    bool cut_short() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace bench

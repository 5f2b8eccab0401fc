// The animated picture of a run: the panel at half size, one frame every few cycles, written
// as it goes with giflib (each frame with its own 256-colour palette), looping for ever.
#pragma once

#include <gif_lib.h>

#include <filesystem>
#include <vector>

#include "render.h"

namespace bench {

class Animation {
public:
    // Each frame shows for `delay_cycles` cycles at `rate` cycles per second.
    Animation(const std::filesystem::path& file, int panel_width, int panel_height, int delay_cycles, double rate);
    ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // Adds a frame; beyond the limit of frames (bench/scenario/run_limits.h) frames are dropped.
    void add(cairo_surface_t* panel);
    // True when frames were dropped at the limit.
    bool cut_short() const { return cut_short_; }
    // Finishes the file; adding afterwards does nothing.
    void close();

private:
    void shrink(cairo_surface_t* panel);

    std::filesystem::path file_;
    GifFileType* gif_ = nullptr;
    int width_, height_, delay_;
    uint64_t frames_ = 0;
    bool cut_short_ = false;
    host::SurfacePtr small_;
    std::vector<GifByteType> red_, green_, blue_, indices_;
};

}  // namespace bench

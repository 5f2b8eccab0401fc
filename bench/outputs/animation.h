// The animated picture of a run: the panel at half size, one frame every few cycles, written
// as it goes with giflib, looping for ever.
//
// The palette is made once with libimagequant from a whole frame and kept while it serves:
// every frame is mapped onto it colour by colour (no dithering), so a grey that stays grey
// keeps its index and no colour streaks come and go between frames. Colours that appear
// later with nothing near them in the palette (a lamp lighting up) take entries kept free;
// when those are gone, a new palette is made from the frame.
// Each frame carries only the rectangle that differs from the one before.
//
// The caller's thread only shrinks what changed to half size; the palette, the mapping and
// giflib's encoding run on a thread of the animation's own, frame after frame in order, so
// the file is the same byte for byte as if it were written on the caller's thread.
#pragma once

#include <gif_lib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render.h"

namespace bench {

// A box of panel pixels.
struct PanelBox {
    int x = 0, y = 0, width = 0, height = 0;
};

class Animation {
public:
    // Each frame shows for `delay_cycles` cycles at `rate` cycles per second.
    Animation(const std::filesystem::path& file, int panel_width, int panel_height, int delay_cycles, double rate);
    ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // Adds the panel (an RGB24 or ARGB32 image surface of the panel's size) as the next
    // frame. Only the boxes in `changed` are read: the rest is taken to be as in the frame
    // before. The first frame is read whole whatever `changed` says. Beyond the limit of
    // frames (bench/format/run_limits.h) frames are dropped.
    void add(cairo_surface_t* panel, const std::vector<PanelBox>& changed);
    // True when frames were dropped at the limit.
    bool cut_short() const { return cut_short_; }
    // Finishes the file; adding afterwards does nothing. Rethrows what stopped the encoder,
    // if anything did (the file then holds the frames before it).
    void close();

private:
    struct Colours;
    // One frame on its way to the encoder: its changed boxes at half size, and their pixels
    // (0x00RRGGBB) box after box, row by row.
    struct Frame {
        bool whole = false;  // the first frame: the whole panel
        std::vector<PanelBox> halves;
        std::vector<uint32_t> pixels;
    };
    void shrink(cairo_surface_t* panel, const PanelBox& half, uint32_t* out) const;
    void work();
    void encode(const Frame& frame);
    bool map(const PanelBox& half);
    void make_palette();
    void write(const PanelBox& half);

    // The caller's side.
    std::filesystem::path file_;
    int panel_width_, panel_height_, width_, height_, delay_;
    size_t small_size_;  // pixels of the half-size frame
    bool open_ = true;
    bool first_ = true;
    uint64_t frames_ = 0;
    bool cut_short_ = false;

    // Between the two: frames waiting for the encoder, and frames it is done with (kept for
    // their buffers).
    std::mutex mutex_;
    std::condition_variable queued_, taken_;
    std::deque<Frame> queue_;
    std::vector<Frame> spare_;
    bool closing_ = false;

    // The encoder's side, touched only by its thread once it runs.
    GifFileType* gif_ = nullptr;
    std::exception_ptr failure_;  // what stopped the encoder, for close to report
    int frames_since_palette_ = 0;
    std::vector<uint32_t> small_;             // the half-size frame, 0x00RRGGBB
    std::vector<GifByteType> indices_;        // its palette indices
    std::vector<GifByteType> shown_;          // the indices the file shows so far
    std::vector<unsigned char> rgba_;         // the frame as the quantiser takes it
    std::unique_ptr<Colours> colours_;
    std::thread encoder_;
};

}  // namespace bench

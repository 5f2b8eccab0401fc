#include "animation.h"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "run_limits.h"

namespace bench {

// The palette and what each colour seen so far maps to.
struct Animation::Colours {
    GifColorType palette[256] = {};
    int count = 0;
    // By colour, 6 bits of each channel (a step the eye does not see): 0 not seen yet, else
    // the index + 1 of the entry nearest to the middle of that step, with `far` added when
    // even that entry is far from it.
    static constexpr uint16_t far = 0x8000;
    static uint32_t key(uint32_t rgb) { return (rgb >> 6 & 0x3F000) | (rgb >> 4 & 0xFC0) | (rgb >> 2 & 0x3F); }
    std::vector<uint16_t> index_of = std::vector<uint16_t>(size_t(1) << 18);
    size_t far_pixels = 0;  // pixels of this frame mapped onto a colour far from their own

    void forget() { std::fill(index_of.begin(), index_of.end(), uint16_t(0)); }

    // The palette entry nearest to the middle of `rgb`'s step + 1. When even that is far
    // off, the colour takes one of the entries kept free, or has `far` added when none is.
    uint16_t nearest(uint32_t rgb) {
        const int r = int(rgb >> 16 & 0xFC) | 2, g = int(rgb >> 8 & 0xFC) | 2, b = int(rgb & 0xFC) | 2;
        int best = 0, best_distance = INT32_MAX;
        for (int i = 0; i < count; ++i) {
            const int dr = r - palette[i].Red, dg = g - palette[i].Green, db = b - palette[i].Blue;
            const int distance = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
            if (distance < best_distance) best = i, best_distance = distance;
        }
        // About 12 steps of 255 on each channel: a colour the eye tells apart.
        constexpr int far_distance = 9 * 12 * 12;
        if (best_distance <= far_distance) return uint16_t(best + 1);
        if (count == 256) return uint16_t(best + 1) | far;
        palette[count] = {GifByteType(r), GifByteType(g), GifByteType(b)};
        return uint16_t(++count);
    }
};

namespace {

// Enough pixels far from every palette colour to be seen, not a stray blended edge.
constexpr size_t far_pixels_for_new_palette = 24;
// Palette entries left free for colours that appear later (a lamp lighting up, a needle
// over it), taken as they come.
constexpr int kept_free = 32;
// A new palette takes a whole frame: not more often than this many frames.
constexpr int frames_per_palette = 8;
// Frames the caller may be ahead of the encoder before it waits: enough to ride out a new
// palette, little memory.
constexpr size_t max_queued = 16;
// Frames handed over at a time: waking the encoder costs more than shrinking a frame.
constexpr size_t frames_per_handover = 8;
static_assert(max_queued > frames_per_handover, "the caller must be able to fill a handover without waiting");
// Pixels each frame buffer is made ready for: more than all but the rarest frames change
// (the demo's largest after the first change 40 000).
constexpr size_t frame_pixels_ahead = 48 * 1024;

// The half-size pixels whose panel pixels touch `box`, clipped to the half-size frame.
PanelBox half_of(const PanelBox& box, int width, int height) {
    const int x = std::max(0, box.x / 2), y = std::max(0, box.y / 2);
    const int right = std::min(width, (box.x + box.width + 1) / 2), bottom = std::min(height, (box.y + box.height + 1) / 2);
    return {x, y, std::max(0, right - x), std::max(0, bottom - y)};
}

}  // namespace

Animation::Animation(const std::filesystem::path& file, int panel_width, int panel_height, int delay_cycles, double rate)
    : file_(file),
      panel_width_(panel_width),
      panel_height_(panel_height),
      width_(std::max(1, panel_width / 2)),
      height_(std::max(1, panel_height / 2)),
      delay_(int(std::lround(100.0 * delay_cycles / rate))),
      small_size_(size_t(width_) * size_t(height_)) {
    int error = 0;
    gif_ = EGifOpenFileName(file.c_str(), false, &error);
    if (!gif_) throw std::runtime_error(file.string() + ": cannot write: " + GifErrorString(error));
    EGifSetGifVersion(gif_, true);
    EGifPutScreenDesc(gif_, width_, height_, 8, 0, nullptr);
    const unsigned char loop_for_ever[] = {1, 0, 0};
    EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(gif_, 3, loop_for_ever);
    EGifPutExtensionTrailer(gif_);
    encoder_ = std::thread([this] { work(); });
}

Animation::~Animation() {
    try {
        close();
    } catch (...) {
    }
}

// Each half-size pixel of `half` is the mean of the 2 x 2 panel pixels it covers; `out`
// takes them row by row.
void Animation::shrink(cairo_surface_t* panel, const PanelBox& half, uint32_t* out) const {
    const unsigned char* data = cairo_image_surface_get_data(panel);
    const int stride = cairo_image_surface_get_stride(panel);
    for (int y = half.y; y < half.y + half.height; ++y) {
        const auto* upper = reinterpret_cast<const uint32_t*>(data + size_t(2 * y) * size_t(stride));
        const auto* lower = reinterpret_cast<const uint32_t*>(data + size_t(2 * y + 1) * size_t(stride));
        for (int x = half.x; x < half.x + half.width; ++x) {
            const uint32_t a = upper[2 * x], b = upper[2 * x + 1], c = lower[2 * x], d = lower[2 * x + 1];
            // Red and blue together, green apart: each sum of four fits its lane.
            const uint32_t red_blue = (a & 0xFF00FF) + (b & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF) + 0x020002;
            const uint32_t green = (a & 0xFF00) + (b & 0xFF00) + (c & 0xFF00) + (d & 0xFF00) + 0x0200;
            *out++ = (red_blue >> 2 & 0xFF00FF) | (green >> 2 & 0xFF00);
        }
    }
}

// Maps the half-size box onto the palette; false when too many pixels found nothing near.
bool Animation::map(const PanelBox& half) {
    Colours& colours = *colours_;
    colours.far_pixels = 0;
    uint16_t* index_of = colours.index_of.data();
    for (int y = half.y; y < half.y + half.height; ++y) {
        const size_t row = size_t(y) * size_t(width_);
        for (int x = half.x; x < half.x + half.width; ++x) {
            const uint32_t rgb = small_[row + size_t(x)];
            uint16_t& known = index_of[Colours::key(rgb)];
            if (known == 0 || ((known & Colours::far) && colours.count < 256)) known = colours.nearest(rgb);
            if (known & Colours::far) ++colours.far_pixels;
            indices_[row + size_t(x)] = GifByteType((known & ~Colours::far) - 1);
        }
    }
    return colours.far_pixels < far_pixels_for_new_palette;
}

// A palette of at most 256 colours for the whole half-size frame.
void Animation::make_palette() {
    Colours& colours = *colours_;
    rgba_.resize(small_.size() * 4);
    for (size_t i = 0; i < small_.size(); ++i) {
        rgba_[4 * i] = uint8_t(small_[i] >> 16), rgba_[4 * i + 1] = uint8_t(small_[i] >> 8);
        rgba_[4 * i + 2] = uint8_t(small_[i]), rgba_[4 * i + 3] = 255;
    }
    liq_attr* attributes = liq_attr_create();
    liq_set_max_colors(attributes, 256 - kept_free);
    liq_set_speed(attributes, 10);
    liq_image* image = liq_image_create_rgba(attributes, rgba_.data(), width_, height_, 0);
    liq_result* result = nullptr;
    if (image && liq_image_quantize(image, attributes, &result) == LIQ_OK) {
        const liq_palette* palette = liq_get_palette(result);
        colours.count = int(std::min(palette->count, unsigned(256 - kept_free)));
        for (int i = 0; i < colours.count; ++i)
            colours.palette[i] = {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
        liq_result_destroy(result);
    } else {
        // Without a quantiser's answer: 3-3-2 bits of red, green and blue.
        colours.count = 256 - kept_free;
        for (int i = 0; i < 256; ++i)
            colours.palette[i] = {GifByteType((i >> 5) * 255 / 7), GifByteType((i >> 2 & 7) * 255 / 7), GifByteType((i & 3) * 255 / 3)};
    }
    if (image) liq_image_destroy(image);
    liq_attr_destroy(attributes);
    colours.forget();
}

// Writes the half-size box of the frame with the palette as its own colour map.
void Animation::write(const PanelBox& half) {
    ColorMapObject* map = GifMakeMapObject(256, colours_->palette);
    // Leave the frame in place: the next one draws only its own rectangle over it.
    const unsigned char control[] = {1 << 2, uint8_t(delay_ & 0xFF), uint8_t(delay_ >> 8), 0};
    EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EGifPutImageDesc(gif_, half.x, half.y, half.width, half.height, false, map);
    for (int y = half.y; y < half.y + half.height; ++y) {
        GifByteType* row = indices_.data() + size_t(y) * size_t(width_) + size_t(half.x);
        std::memcpy(shown_.data() + size_t(y) * size_t(width_) + size_t(half.x), row, size_t(half.width));
        EGifPutLine(gif_, row, half.width);
    }
    GifFreeMapObject(map);
}

void Animation::add(cairo_surface_t* panel, const std::vector<PanelBox>& changed) {
    if (!open_ || !panel || cairo_image_surface_get_width(panel) < panel_width_ ||
        cairo_image_surface_get_height(panel) < panel_height_ || !cairo_image_surface_get_data(panel))
        return;
    if (frames_ >= max_animation_frames) {
        cut_short_ = true;
        return;
    }
    ++frames_;
    cairo_surface_flush(panel);
    Frame frame;
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) frame = std::move(spare_.back()), spare_.pop_back();
    }
    frame.whole = first_;
    frame.halves.clear();
    if (first_)
        frame.halves.push_back({0, 0, width_, height_});
    else
        for (const PanelBox& box : changed)
            if (const PanelBox half = half_of(box, width_, height_); half.width > 0 && half.height > 0)
                frame.halves.push_back(half);
    first_ = false;
    size_t pixels = 0;
    for (const PanelBox& half : frame.halves) pixels += size_t(half.width) * size_t(half.height);
    frame.pixels.resize(pixels);
    uint32_t* out = frame.pixels.data();
    for (const PanelBox& half : frame.halves) {
        shrink(panel, half, out);
        out += size_t(half.width) * size_t(half.height);
    }
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        taken_.wait(lock, [this] { return queue_.size() < max_queued; });
        queue_.push_back(std::move(frame));
        wake = queue_.size() >= frames_per_handover;
    }
    if (wake) queued_.notify_one();
}

// The encoder: makes its buffers, then encodes frames as they come until the animation closes.
void Animation::work() {
    small_.resize(small_size_);
    indices_.resize(small_.size());
    shown_.resize(small_.size());
    colours_ = std::make_unique<Colours>();
    // Buffers for the frames in flight, touched here while the caller still loads the panel;
    // the last, taken first, holds the whole first frame.
    for (size_t i = 0; i <= max_queued + frames_per_handover; ++i) {
        Frame frame;
        frame.pixels.assign(i == max_queued + frames_per_handover ? small_size_ : std::min(small_size_, frame_pixels_ahead), 0);
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(frame));
    }
    std::deque<Frame> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return closing_ || queue_.size() >= frames_per_handover; });
        if (queue_.empty()) return;
        batch.swap(queue_);
        lock.unlock();
        taken_.notify_one();
        // After a failure (no memory for a palette) the file stops growing; close reports it.
        for (Frame& frame : batch)
            if (!failure_) try {
                    encode(frame);
                } catch (...) {
                    failure_ = std::current_exception();
                }
        lock.lock();
        for (Frame& frame : batch) spare_.push_back(std::move(frame));
        batch.clear();
    }
}

// Lays the frame's boxes into the half-size frame, then writes the rectangle whose indices
// differ from those shown (or the whole frame with a new palette).
void Animation::encode(const Frame& frame) {
    const uint32_t* in = frame.pixels.data();
    for (const PanelBox& half : frame.halves)
        for (int y = half.y; y < half.y + half.height; ++y, in += half.width)
            std::copy(in, in + half.width, small_.data() + size_t(y) * size_t(width_) + size_t(half.x));
    const PanelBox whole{0, 0, width_, height_};
    if (frame.whole) {
        make_palette();
        map(whole);
        write(whole);
        return;
    }
    ++frames_since_palette_;
    bool palette_serves = true;
    for (const PanelBox& half : frame.halves) palette_serves = map(half) && palette_serves;
    if (!palette_serves && frames_since_palette_ >= frames_per_palette) {
        make_palette();
        frames_since_palette_ = 0;
        map(whole);
        write(whole);
        return;
    }
    int x0 = width_, y0 = height_, x1 = 0, y1 = 0;
    for (const PanelBox& half : frame.halves) {
        for (int y = half.y; y < half.y + half.height; ++y) {
            const size_t row = size_t(y) * size_t(width_);
            for (int x = half.x; x < half.x + half.width; ++x)
                if (indices_[row + size_t(x)] != shown_[row + size_t(x)]) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                    y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
                }
        }
    }
    // An unchanged frame still takes its time on screen: one pixel, as it was.
    write(x0 < x1 ? PanelBox{x0, y0, x1 - x0, y1 - y0} : PanelBox{0, 0, 1, 1});
}

void Animation::close() {
    if (!open_) return;
    open_ = false;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    queued_.notify_one();
    encoder_.join();
    int error = 0;
    EGifCloseFile(gif_, &error);
    gif_ = nullptr;
    // giflib makes the file readable by its owner only; a picture is for everyone to see.
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    ignored);
    if (failure_) std::rethrow_exception(failure_);
}

}  // namespace bench

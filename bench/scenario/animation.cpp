/*
 * Encodes panel pictures into a looping GIF as they arrive. The constructor opens the file and
 * writes the screen description and the loop extension. Each add shrinks the panel into a
 * half-size surface, splits it into colour planes, quantizes them to a palette of its own and
 * appends the frame. close finishes the file and widens its permissions. The plane and index
 * buffers are sized once here and reused by every frame.
 */
#include "animation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "run_limits.h"

namespace bench {

Animation::Animation(const std::filesystem::path& file, int panel_width, int panel_height, int delay_cycles, double rate)
    : file_(file),
      width_(std::max(1, panel_width / 2)),
      height_(std::max(1, panel_height / 2)),
      delay_(int(std::lround(100.0 * delay_cycles / rate))),
      small_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_)) {
    int error = 0;
    gif_ = EGifOpenFileName(file.c_str(), false, &error);
    if (!gif_) throw std::runtime_error(file.string() + ": cannot write: " + GifErrorString(error));
    EGifSetGifVersion(gif_, true);
    EGifPutScreenDesc(gif_, width_, height_, 8, 0, nullptr);
    // The NETSCAPE2.0 block holds sub-block id 1 and a little-endian loop count; a count of 0
    // means loop for ever.
    const unsigned char loop_for_ever[] = {1, 0, 0};
    EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(gif_, 3, loop_for_ever);
    EGifPutExtensionTrailer(gif_);
    // Multiplied as size_t so a large panel cannot overflow int.
    const size_t pixels = size_t(width_) * size_t(height_);
    red_.resize(pixels), green_.resize(pixels), blue_.resize(pixels), indices_.resize(pixels);
}

Animation::~Animation() { close(); }

// Scales the panel into the half-size surface and splits it into colour planes.
void Animation::shrink(cairo_surface_t* panel) {
    cairo_t* cr = cairo_create(small_.get());
    cairo_scale(cr, double(width_) / cairo_image_surface_get_width(panel),
                double(height_) / cairo_image_surface_get_height(panel));
    cairo_set_source_surface(cr, panel, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Flushed so Cairo's drawing has reached the memory that is read directly below.
    cairo_surface_flush(small_.get());
    const unsigned char* data = cairo_image_surface_get_data(small_.get());
    const int stride = cairo_image_surface_get_stride(small_.get());
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            // RGB24 keeps each pixel as a native 32-bit word with red in bits 16 to 23 and the top
            // byte unused. Rows start every `stride` bytes, which may be more than width * 4.
            const uint32_t rgb = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            const size_t at = size_t(y) * width_ + x;
            red_[at] = rgb >> 16 & 0xFF, green_[at] = rgb >> 8 & 0xFF, blue_[at] = rgb & 0xFF;
        }
}

void Animation::add(cairo_surface_t* panel) {
    if (!gif_) return;
    // Once the limit is reached, every later frame is dropped and only the flag records it.
    if (frames_ >= max_animation_frames) {
        cut_short_ = true;
        return;
    }
    ++frames_;
    shrink(panel);
    int colours = 256;
    GifColorType palette[256];
    // When quantizing fails, the frame is skipped but still counted in frames_.
    if (GifQuantizeBuffer(width_, height_, &colours, red_.data(), green_.data(), blue_.data(), indices_.data(),
                          palette) == GIF_ERROR)
        return;
    ColorMapObject* map = GifMakeMapObject(256, palette);
    // Graphics control block: no flags, the delay low byte then high byte, and transparent index
    // 0. A delay of 300 becomes 44, 1.
    const unsigned char control[] = {0, uint8_t(delay_ & 0xFF), uint8_t(delay_ >> 8), 0};
    EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EGifPutImageDesc(gif_, 0, 0, width_, height_, false, map);
    for (int y = 0; y < height_; ++y) EGifPutLine(gif_, indices_.data() + size_t(y) * width_, width_);
    GifFreeMapObject(map);
}

void Animation::close() {
    if (!gif_) return;
    int error = 0;
    EGifCloseFile(gif_, &error);
    gif_ = nullptr;
    // giflib makes the file readable by its owner only; a picture is for everyone to see.
    namespace fs = std::filesystem;
    // A failure to change permissions is ignored; the file is already complete.
    std::error_code ignored;
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    ignored);
}

}  // namespace bench

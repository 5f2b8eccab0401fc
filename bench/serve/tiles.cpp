/*
 * Keeps a copy of one gauge's Cairo picture and turns its changes into messages for the live page.
 * changed_rect finds the smallest box of differing pixels, and encode_change writes each row of
 * that box as runs of kept and given pixels, with the given ones as straight RGBA. That stream is
 * deflated with a per-thread compressor and then base64-encoded. Tile::capture updates the copy,
 * bumping version_ and keeping the one-step delta. Tile::message_for sends that delta to a page
 * exactly one version behind, and otherwise sends a whole-picture encoding that it makes once per
 * version.
 */
#include "tiles.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace serve {
namespace {

// Copying through memcpy reads the native-order ARGB32 word without needing aligned access.
uint32_t pixel_at(const unsigned char* row, int x) {
    uint32_t pixel;
    std::memcpy(&pixel, row + size_t(x) * 4, 4);
    return pixel;
}

// A premultiplied native-order ARGB32 row as straight RGBA bytes, as PNG keeps them (the
// same rounding as Cairo's own PNG writer).
void straight_rgba(const unsigned char* from, int width, unsigned char* to) {
    for (int x = 0; x < width; ++x, to += 4) {
        const uint32_t pixel = pixel_at(from, x);
        const uint32_t alpha = pixel >> 24;
        const uint32_t red = pixel >> 16 & 0xFF, green = pixel >> 8 & 0xFF, blue = pixel & 0xFF;
        if (alpha == 0) {
            std::memset(to, 0, 4);
        } else if (alpha == 0xFF) {
            to[0] = uint8_t(red), to[1] = uint8_t(green), to[2] = uint8_t(blue), to[3] = 0xFF;
        } else {
            // Rounds to the nearest value, for example with alpha 128 and premultiplied red 64:
            // (64*255+64)/128 = 128.
            const auto straight = [alpha](uint32_t c) { return uint8_t((c * 255 + alpha / 2) / alpha); };
            to[0] = straight(red), to[1] = straight(green), to[2] = straight(blue), to[3] = uint8_t(alpha);
        }
    }
}

}  // namespace

std::optional<PixelRect> changed_rect(const unsigned char* before, const unsigned char* after, int stride,
                                      const PixelRect& within) {
    const size_t row_bytes = size_t(within.width) * 4;
    const auto at = [&](const unsigned char* picture, int y) { return picture + size_t(y) * stride + size_t(within.x) * 4; };
    auto row_differs = [&](int y) { return std::memcmp(at(before, y), at(after, y), row_bytes) != 0; };
    const int end = within.y + within.height;
    int top = within.y;
    while (top < end && !row_differs(top)) ++top;
    // No row differs inside `within`, so the caller keeps its version.
    if (top == end) return std::nullopt;
    int bottom = end - 1;
    while (!row_differs(bottom)) --bottom;
    // Starting at width and -1 means the first differing pixel narrows both ends. Some row between
    // top and bottom differs, so right >= left at the end; for example, differences at columns 3
    // and 7 of different rows give width 5.
    int left = within.width, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const unsigned char* a = at(before, y);
        const unsigned char* b = at(after, y);
        // Only what lies outside the columns already known to change is looked at.
        for (int x = 0; x < left; ++x)
            if (pixel_at(a, x) != pixel_at(b, x)) {
                left = x;
                break;
            }
        for (int x = within.width - 1; x > right; --x)
            if (pixel_at(a, x) != pixel_at(b, x)) {
                right = x;
                break;
            }
    }
    // Columns are relative to `within`, so within.x is added back; top is already a picture row.
    return PixelRect{within.x + left, top, right - left + 1, bottom - top + 1};
}

namespace {

// A zlib compressor kept per thread: a fresh one allocates and clears some 270 KB, more
// than compressing a moving needle's change costs.
class Compressor {
public:
    Compressor() {
        // Level 1: a gauge's flat areas compress about as well as at the default level, in a
        // fraction of its time.
        if (deflateInit(&stream_, 1) != Z_OK) throw std::runtime_error("cannot make a compressor");
    }
    ~Compressor() { deflateEnd(&stream_); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    std::string compress(const std::vector<unsigned char>& bytes) {
        // Reset reuses the stream's buffers. deflateBound is the worst-case output size, so a
        // single Z_FINISH call must reach Z_STREAM_END or the compression fails.
        deflateReset(&stream_);
        std::string out(deflateBound(&stream_, uLong(bytes.size())), '\0');
        stream_.next_in = const_cast<Bytef*>(bytes.data());
        stream_.avail_in = uInt(bytes.size());
        stream_.next_out = reinterpret_cast<Bytef*>(out.data());
        stream_.avail_out = uInt(out.size());
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("cannot compress a picture");
        // deflateReset cleared total_out, so it counts only this picture's bytes.
        out.resize(stream_.total_out);
        return out;
    }

private:
    z_stream stream_{};
};

std::string compress(const std::vector<unsigned char>& bytes) {
    // Each thread gets its own stream, because a z_stream carries state between calls and cannot
    // be shared.
    thread_local Compressor compressor;
    return compressor.compress(bytes);
}

void put_count(std::vector<unsigned char>& out, uint32_t count) {
    // The count is written as four bytes, least significant first.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(count >> shift));
}

}  // namespace

std::string encode_change(const unsigned char* before, const unsigned char* after, int stride, const PixelRect& rect) {
    std::vector<unsigned char> change;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        // With a null `before`, the kept run is always 0 and the whole row is given.
        const unsigned char* was = before ? before + size_t(y) * stride + size_t(rect.x) * 4 : nullptr;
        const unsigned char* now = after + size_t(y) * stride + size_t(rect.x) * 4;
        for (int x = 0; x < rect.width;) {
            const int kept_from = x;
            while (was && x < rect.width && pixel_at(was, x) == pixel_at(now, x)) ++x;
            const int given_from = x;
            while (x < rect.width && !(was && pixel_at(was, x) == pixel_at(now, x))) ++x;
            // Example: for a 5-pixel row where pixels 2 and 3 changed, this writes (2 kept, 2
            // given) and 8 RGBA bytes, then (1 kept, 0 given) with no bytes.
            put_count(change, uint32_t(given_from - kept_from));
            put_count(change, uint32_t(x - given_from));
            const size_t at = change.size();
            change.resize(at + size_t(x - given_from) * 4);
            straight_rgba(now + size_t(given_from) * 4, x - given_from, change.data() + at);
        }
    }
    return compress(change);
}

std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Full 3-byte groups become 4 digits; 1 or 2 leftover bytes are padded with "==" or "=", so 4
    // bytes give 8 characters.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
        out += {digits[n >> 18], digits[n >> 12 & 63], digits[n >> 6 & 63], digits[n & 63]};
    }
    if (i + 1 == bytes.size()) {
        const uint32_t n = uint8_t(bytes[i]) << 16;
        out += {digits[n >> 18], digits[n >> 12 & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const uint32_t n = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8;
        out += {digits[n >> 18], digits[n >> 12 & 63], digits[n >> 6 & 63], '='};
    }
    return out;
}

void Tile::capture(cairo_surface_t* surface, const void* gauge, uint64_t changes, const PixelRect& last_change) {
    if (!surface) {
        // The first null capture still bumps version_ from 0, so a new page learns there is no
        // picture.
        if (version_ != 0 && pixels_.empty()) return;  // already no picture
        pixels_.clear();
        width_ = height_ = stride_ = 0;
        changed_pixels_.clear();
        ++version_;
        return;
    }
    // The same gauge with the same count of changes means nothing was redrawn.
    if (!pixels_.empty() && gauge == gauge_ && changes == changes_) return;
    const bool one_change = gauge == gauge_ && changes == changes_ + 1;
    gauge_ = gauge, changes_ = changes;
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // There is no copy yet or the layout changed, so the picture is taken whole. Clearing the
    // delta makes pages get the whole picture.
    if (pixels_.empty() || width != width_ || height != height_ || stride != stride_) {
        changed_pixels_.clear();
        pixels_.assign(data, data + size_t(stride) * height);
        width_ = width, height_ = height, stride_ = stride;
        ++version_;
        return;
    }
    const PixelRect all{0, 0, width, height};
    const PixelRect look = one_change ? last_change : all;
    // The default empty box, or one reaching outside the picture, falls back to comparing the
    // whole picture.
    const bool inside = look.x >= 0 && look.y >= 0 && look.width > 0 && look.height > 0 && look.x + look.width <= width &&
                        look.y + look.height <= height;
    const std::optional<PixelRect> changed = changed_rect(pixels_.data(), data, stride, inside ? look : all);
    if (!changed) return;
    changed_ = *changed;
    // The delta must be encoded against the old copy, before the copy is updated below.
    changed_pixels_ = base64(encode_change(pixels_.data(), data, stride, changed_));
    ++encoded_;
    // Outside the changed rectangle the copy is the same already.
    for (int y = changed_.y; y < changed_.y + changed_.height; ++y) {
        const size_t at = size_t(y) * stride + size_t(changed_.x) * 4;
        std::memcpy(pixels_.data() + at, data + at, size_t(changed_.width) * 4);
    }
    ++version_;
}

std::optional<nlohmann::json> Tile::message_for(uint64_t& known, const std::string& gauge, int x, int y) {
    if (known == version_) return std::nullopt;
    // The delta only applies to a page exactly one version behind, and only if a delta exists.
    const bool builds_on_known = known + 1 == version_ && !changed_pixels_.empty();
    known = version_;
    const auto message = [&](const PixelRect& rect, const std::string& pixels, bool whole) {
        return nlohmann::json{{"gauge", gauge}, {"x", x}, {"y", y}, {"width", width_}, {"height", height_},
                              {"rect", {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}}},
                              {"pixels", pixels}, {"whole", whole}};
    };
    if (builds_on_known) return message(changed_, changed_pixels_, false);
    const PixelRect all{0, 0, width_, height_};
    // The whole encoding is made at most once per version and shared by every page that asks.
    if (!pixels_.empty() && whole_version_ != version_) {
        whole_pixels_ = base64(encode_change(nullptr, pixels_.data(), stride_, all));
        whole_version_ = version_;
        ++encoded_;
    }
    // With no picture, width and height are 0 and pixels is empty.
    return message(all, pixels_.empty() ? std::string() : whole_pixels_, true);
}

}  // namespace serve

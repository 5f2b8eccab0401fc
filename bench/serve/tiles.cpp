#include "tiles.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace serve {
namespace {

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
            const auto straight = [alpha](uint32_t c) { return uint8_t((c * 255 + alpha / 2) / alpha); };
            to[0] = straight(red), to[1] = straight(green), to[2] = straight(blue), to[3] = uint8_t(alpha);
        }
    }
}

}  // namespace

std::optional<PixelRect> changed_rect(const unsigned char* before, const unsigned char* after, int width, int height,
                                      int stride) {
    const size_t row_bytes = size_t(width) * 4;
    auto row_differs = [&](int y) { return std::memcmp(before + size_t(y) * stride, after + size_t(y) * stride, row_bytes) != 0; };
    int top = 0;
    while (top < height && !row_differs(top)) ++top;
    if (top == height) return std::nullopt;
    int bottom = height - 1;
    while (!row_differs(bottom)) --bottom;
    int left = width, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const unsigned char* a = before + size_t(y) * stride;
        const unsigned char* b = after + size_t(y) * stride;
        // Only what lies outside the columns already known to change is looked at.
        for (int x = 0; x < left; ++x)
            if (pixel_at(a, x) != pixel_at(b, x)) {
                left = x;
                break;
            }
        for (int x = width - 1; x > right; --x)
            if (pixel_at(a, x) != pixel_at(b, x)) {
                right = x;
                break;
            }
    }
    return PixelRect{left, top, right - left + 1, bottom - top + 1};
}

std::string encode_delta(const unsigned char* before, const unsigned char* after, int stride, const PixelRect& rect) {
    const size_t row_bytes = size_t(rect.width) * 4;
    std::vector<unsigned char> delta(row_bytes * size_t(rect.height)), was(row_bytes);
    for (int y = 0; y < rect.height; ++y) {
        const size_t at = size_t(rect.y + y) * size_t(stride) + size_t(rect.x) * 4;
        unsigned char* row = delta.data() + size_t(y) * row_bytes;
        straight_rgba(after + at, rect.width, row);
        if (!before) continue;
        straight_rgba(before + at, rect.width, was.data());
        for (size_t i = 0; i < row_bytes; ++i) row[i] = uint8_t(row[i] - was[i]);
    }
    // Level 1: the unchanged pixels' zeros and a gauge's flat areas compress as well as at the
    // default level, in a fraction of its time.
    uLongf size = compressBound(uLong(delta.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, delta.data(), uLong(delta.size()), 1) != Z_OK)
        throw std::runtime_error("cannot compress a picture");
    out.resize(size);
    return out;
}

std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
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

void Tile::capture(cairo_surface_t* surface, const void* gauge, uint64_t changes) {
    if (!surface) {
        if (version_ != 0 && pixels_.empty()) return;  // already no picture
        pixels_.clear();
        width_ = height_ = stride_ = 0;
        changed_pixels_.clear();
        ++version_;
        return;
    }
    if (!pixels_.empty() && gauge == gauge_ && changes == changes_) return;
    gauge_ = gauge, changes_ = changes;
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const bool same_size = !pixels_.empty() && width == width_ && height == height_ && stride == stride_;
    std::optional<PixelRect> changed;
    if (same_size) {
        changed = changed_rect(pixels_.data(), data, width, height, stride);
        if (!changed) return;
        changed_ = *changed;
        changed_pixels_ = base64(encode_delta(pixels_.data(), data, stride, changed_));
        ++encoded_;
    } else {
        changed_pixels_.clear();
    }
    pixels_.assign(data, data + size_t(stride) * height);
    width_ = width, height_ = height, stride_ = stride;
    ++version_;
}

std::optional<nlohmann::json> Tile::message_for(uint64_t& known, const std::string& gauge, int x, int y) {
    if (known == version_) return std::nullopt;
    const bool builds_on_known = known + 1 == version_ && !changed_pixels_.empty();
    known = version_;
    const auto message = [&](const PixelRect& rect, const std::string& pixels, bool whole) {
        return nlohmann::json{{"gauge", gauge}, {"x", x}, {"y", y}, {"width", width_}, {"height", height_},
                              {"rect", {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}}},
                              {"pixels", pixels}, {"whole", whole}};
    };
    if (builds_on_known) return message(changed_, changed_pixels_, false);
    const PixelRect all{0, 0, width_, height_};
    if (!pixels_.empty() && whole_version_ != version_) {
        whole_pixels_ = base64(encode_delta(nullptr, pixels_.data(), stride_, all));
        whole_version_ = version_;
        ++encoded_;
    }
    return message(all, pixels_.empty() ? std::string() : whole_pixels_, true);
}

}  // namespace serve

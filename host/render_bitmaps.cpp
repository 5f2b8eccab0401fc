// Turning a module's palette bitmaps into Cairo surfaces, once per bitmap and use.
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "render.h"

namespace host {
namespace {

// Opaque black in the artwork is near-black such as (1, 1, 1); a mask's window is drawn in
// it. Anything brighter in a mask is a mark drawn over what the window shows.
constexpr uint32_t near_black_limit = 0x10;

bool near_black(uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) <= near_black_limit && ((rgb >> 8) & 0xFF) <= near_black_limit &&
           (rgb & 0xFF) <= near_black_limit;
}

// The ARGB32 word (premultiplied, alpha 0 or 255) a bitmap pixel becomes.
uint32_t converted(uint32_t rgb, Conversion conversion) {
    constexpr uint32_t opaque = 0xFF000000u;
    switch (conversion) {
    case Conversion::opaque:
        return opaque | rgb;
    case Conversion::see_through:
        return rgb == 0 ? 0 : opaque | rgb;
    case Conversion::window:
        return rgb == 0 ? 0 : opaque;
    case Conversion::marks:
        return near_black(rgb) ? 0 : opaque | rgb;
    }
    return 0;
}

}  // namespace

SurfacePtr convert_bitmap(const Bitmap& bitmap, Conversion conversion) {
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height));
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (data == nullptr) return surface;  // a surface in error draws nothing
    const bool readable = !bitmap.indices.empty();
    for (int32_t y = 0; y < bitmap.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int32_t x = 0; x < bitmap.width; ++x) row[x] = readable ? converted(bitmap.rgb(x, y), conversion) : 0;
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

namespace {

// One row of an image surface as PNG wants it: RGB for RGB24, RGBA for ARGB32 (Cairo keeps
// colour premultiplied by alpha; PNG keeps it straight).
void png_row(const uint32_t* pixels, int width, bool alpha, unsigned char* out) {
    for (int x = 0; x < width; ++x) {
        const uint32_t pixel = pixels[x];
        uint32_t r = pixel >> 16 & 0xFF, g = pixel >> 8 & 0xFF, b = pixel & 0xFF;
        if (!alpha) {
            *out++ = uint8_t(r), *out++ = uint8_t(g), *out++ = uint8_t(b);
            continue;
        }
        const uint32_t a = pixel >> 24;
        if (a == 0) {
            r = g = b = 0;
        } else if (a < 255) {
            r = (r * 255 + a / 2) / a, g = (g * 255 + a / 2) / a, b = (b * 255 + a / 2) / a;
        }
        *out++ = uint8_t(r), *out++ = uint8_t(g), *out++ = uint8_t(b), *out++ = uint8_t(a);
    }
}

// libpng reports errors by jumping back; nothing here owns anything that needs unwinding.
bool encode_png(FILE* out, const unsigned char* data, int width, int height, int stride, bool alpha,
                unsigned char* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    // Frames are many and looked at once: fast compression, a filter that suits flat artwork.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_row(reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride)), width, alpha, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void write_png(cairo_surface_t* surface, const std::filesystem::path& file) {
    auto fail = [&](const std::string& why) {
        throw std::runtime_error(file.string() + ": cannot write the picture: " + why);
    };
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) fail("not an image");
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) fail("not an RGB24 or ARGB32 image");
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    if (!data || width <= 0 || height <= 0) fail("an empty image");
    const bool alpha = format == CAIRO_FORMAT_ARGB32;
    std::vector<unsigned char> row(size_t(width) * 4);
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) fail(std::strerror(errno));
    const bool encoded = encode_png(out, data, width, height, cairo_image_surface_get_stride(surface), alpha, row.data());
    const bool closed = std::fclose(out) == 0;
    if (!encoded || !closed) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        fail(encoded ? "writing failed" : "encoding failed");
    }
}

}  // namespace host

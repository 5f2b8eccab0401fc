// Turning a module's palette bitmaps into Cairo surfaces, once per bitmap and use.
#include <cstring>
#include <stdexcept>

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

void write_png(cairo_surface_t* surface, const std::filesystem::path& file) {
    const cairo_status_t status = surface ? cairo_surface_write_to_png(surface, file.c_str()) : CAIRO_STATUS_NULL_POINTER;
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(file.string() + ": cannot write the picture: " + cairo_status_to_string(status));
}

}  // namespace host

// Turning a module's palette bitmaps into Cairo surfaces, once per bitmap and use, or once
// for the process when the converted pictures are kept (keep_converted_pictures).
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdlib>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "render.h"
#include "render_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A bitmap converted for drawing; null when it shows nothing.
std::shared_ptr<TreePainter::Picture> make_picture(const Bitmap& bitmap, Conversion conversion) {
    if (bitmap.width <= 0 || bitmap.height <= 0) return nullptr;
    auto made = std::make_shared<TreePainter::Picture>(convert_bitmap(bitmap, conversion));
    if (!made->plain) return nullptr;
    made->opaque = conversion == Conversion::opaque;
    if (conversion != Conversion::opaque) made->make_alpha();
    return made;
}

// The pictures kept for the process (keep_converted_pictures), by what they were made of.
struct KeptPictures {
    bool on = false;
    std::mutex mutex;
    struct Made {
        Bitmap bitmap;  // what hashes alike is told apart by its pixels
        Conversion conversion;
        std::shared_ptr<TreePainter::Picture> picture;
    };
    std::unordered_multimap<size_t, Made> made;

    static size_t hash(const Bitmap& bitmap) {
        const auto bytes = [](const auto& values) {
            return std::string_view(reinterpret_cast<const char*>(values.data()), values.size() * sizeof values[0]);
        };
        size_t hash = std::hash<std::string_view>{}(bytes(bitmap.indices));
        for (const size_t part : {std::hash<std::string_view>{}(bytes(bitmap.palette)), size_t(bitmap.width),
                                  size_t(bitmap.height), size_t(bitmap.bit_count)})
            hash = hash * 1000003 ^ part;
        return hash;
    }
    static bool same(const Bitmap& a, const Bitmap& b) {
        return a.width == b.width && a.height == b.height && a.bit_count == b.bit_count && a.palette == b.palette &&
               a.indices == b.indices;
    }
    std::shared_ptr<TreePainter::Picture> picture(const Bitmap& bitmap, Conversion conversion) {
        const size_t key = hash(bitmap);
        std::lock_guard lock(mutex);
        const auto [first, last] = made.equal_range(key);
        for (auto it = first; it != last; ++it)
            if (it->second.conversion == conversion && same(it->second.bitmap, bitmap)) return it->second.picture;
        auto picture = make_picture(bitmap, conversion);
        made.emplace(key, Made{bitmap, conversion, picture});
        return picture;
    }
};
KeptPictures kept_pictures;

}  // namespace

std::shared_ptr<TreePainter::Picture> converted_picture(const Bitmap& bitmap, Conversion conversion) {
    return kept_pictures.on ? kept_pictures.picture(bitmap, conversion) : make_picture(bitmap, conversion);
}

void keep_converted_pictures(const BitmapSet& bitmaps) {
    kept_pictures.on = true;
    for (const auto& [id, bitmap] : bitmaps)
        for (const Conversion conversion : {Conversion::opaque, Conversion::see_through, Conversion::window, Conversion::marks})
            if (const auto picture = kept_pictures.picture(bitmap, conversion)) picture->make_plain_reach();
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
    png_text mark{};
    mark.compression = PNG_TEXT_COMPRESSION_NONE;
    mark.key = const_cast<char*>("Software");
    mark.text = const_cast<char*>("panelbench");
    png_set_text(png, info, &mark, 1);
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

// ---- A turned picture through a window ----

namespace {

// x * a / 255, rounded as pixman rounds it.
inline uint32_t multiply(uint32_t x, uint32_t a) {
    const uint32_t t = x * a + 0x80;
    return (t + (t >> 8)) >> 8;
}

// The picture's pixel at (x, y), its edge pixels continued beyond it.
inline uint32_t padded(const TurnedSource& source, int x, int y) {
    x = std::clamp(x, 0, source.width - 1);
    y = std::clamp(y, 0, source.height - 1);
    return source.pixels[size_t(y) * source.stride + size_t(x)];
}

// Bilinear sampling with 7-bit weights (wx, wy in 0..127), each channel the floor of its
// weighted sum as pixman takes it. The weights of the four pixels add up to 128 x 128, so
// a row's sum fits 16 bits and the column's 32.
#if defined(__SSE2__)
inline uint32_t bilinear(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br, int wx, int wy) {
    const __m128i zero = _mm_setzero_si128();
    auto channels_of = [&](uint32_t top, uint32_t bottom) {  // 16 bits a channel, top pixel low
        return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(top)), _mm_cvtsi32_si128(int(bottom))), zero);
    };
    const __m128i left = channels_of(tl, bl), right = channels_of(tr, br);
    // Top row's channels in the low half, bottom row's in the high half.
    const __m128i rows = _mm_add_epi16(_mm_mullo_epi16(left, _mm_set1_epi16(short(128 - wx))),
                                       _mm_mullo_epi16(right, _mm_set1_epi16(short(wx))));
    const __m128i pairs = _mm_unpacklo_epi16(rows, _mm_unpackhi_epi64(rows, rows));
    const __m128i sums = _mm_madd_epi16(pairs, _mm_set1_epi32((wy << 16) | (128 - wy)));
    const __m128i channels = _mm_packs_epi32(_mm_srli_epi32(sums, 14), zero);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(channels, zero)));
}
#else
inline uint32_t bilinear(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br, int wx, int wy) {
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t top = (tl >> shift & 0xFF) * uint32_t(128 - wx) + (tr >> shift & 0xFF) * uint32_t(wx);
        const uint32_t bottom = (bl >> shift & 0xFF) * uint32_t(128 - wx) + (br >> shift & 0xFF) * uint32_t(wx);
        result |= ((top * uint32_t(128 - wy) + bottom * uint32_t(wy)) >> 14) << shift;
    }
    return result;
}
#endif

// `source` scaled by the mask value, over `target` (premultiplied ARGB).
inline uint32_t over(uint32_t source, uint32_t mask, uint32_t target) {
    if (mask == 255 && source >> 24 == 255) return source;
    uint32_t result = 0;
    const uint32_t alpha = multiply(source >> 24, mask);
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t s = multiply(source >> shift & 0xFF, mask);
        result |= std::min<uint32_t>(255, s + multiply(target >> shift & 0xFF, 255 - alpha)) << shift;
    }
    return result;
}

}  // namespace

std::vector<std::pair<int, int>> full_runs(const uint8_t* alpha, int width, int height, size_t stride) {
    std::vector<std::pair<int, int>> full(size_t(std::max(height, 0)), {0, 0});
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = alpha + size_t(y) * stride;
        auto& longest = full[size_t(y)];
        for (int x = 0; x < width; ++x) {
            int end = x;
            while (end < width && row[end] == 255) ++end;
            if (end - x > longest.second - longest.first) longest = {x, end};
            x = end;
        }
    }
    return full;
}

PlainReach plain_reach(const uint32_t* pixels, int width, int height, size_t stride) {
    const int columns = width - 1, rows = height - 1;
    PlainReach reach;
    if (columns <= 0 || rows <= 0) return reach;
    const size_t count = size_t(columns) * size_t(rows);
    reach.columns = columns;
    for (auto& way : reach.vertical) way.assign(count, 0);
    for (auto& ways : reach.horizontal)
        for (auto& way : ways) way.assign(count, 0);
    auto at = [&](int x, int y) { return size_t(y) * size_t(columns) + size_t(x); };
    // Up and down each column: how many plain blocks follow on, this one included.
    for (int x = 0; x < columns; ++x) {
        int run = 0;
        for (int y = 0; y < rows; ++y) {
            const uint32_t* pixel = pixels + size_t(y) * stride + size_t(x);
            const bool plain = pixel[0] == pixel[1] && pixel[0] == pixel[stride] && pixel[0] == pixel[stride + 1];
            run = plain ? run + 1 : 0;
            reach.vertical[0][at(x, y)] = uint8_t(std::min(run, 255));
        }
        run = 0;
        for (int y = rows - 1; y >= 0; --y) {
            run = reach.vertical[0][at(x, y)] ? run + 1 : 0;
            reach.vertical[1][at(x, y)] = uint8_t(std::min(run, 255));
        }
    }
    // Along each row, each way: how many blocks on reach at least as far up (or down), found
    // with a stack of ever farther reaches.
    std::vector<int> stack;
    for (int down = 0; down < 2; ++down)
        for (int y = 0; y < rows; ++y) {
            const uint8_t* vertical = &reach.vertical[down][at(0, y)];
            for (int right = 0; right < 2; ++right) {
                uint8_t* horizontal = &reach.horizontal[down][right][at(0, y)];
                const int first = right ? columns - 1 : 0, step = right ? -1 : 1, beyond = right ? columns : -1;
                stack.clear();
                for (int x = first; x >= 0 && x < columns; x += step) {
                    while (!stack.empty() && vertical[stack.back()] >= vertical[x]) stack.pop_back();
                    const int nearer = stack.empty() ? beyond : stack.back();
                    horizontal[x] = uint8_t(std::min(std::abs(nearer - x) - 1, 255));
                    stack.push_back(x);
                }
            }
        }
    return reach;
}

bool composite_turned_padded(uint32_t* target, size_t target_stride, const PixelBox& box, const TurnedSource& source,
                             const pixman_transform& back, const MaskView& mask) {
    if (back.matrix[2][0] != 0 || back.matrix[2][1] != 0 || back.matrix[2][2] != pixman_fixed_1) return false;
    if (box.empty() || source.width <= 0 || source.height <= 0) return true;
    // One step right on the target moves this far in the picture (16.16 fixed point).
    const uint32_t step_x = uint32_t(back.matrix[0][0]), step_y = uint32_t(back.matrix[1][0]);
    // Steps per 1/65536 of a pixel along each axis, rounded down (a division per run would
    // cost more than the run); 0 where a step does not move along it.
    auto per_unit = [](uint32_t step) {
        const uint64_t most = uint64_t(std::abs(int64_t(int32_t(step))));
        return most ? (uint64_t(1) << 32) / most : 0;
    };
    const uint64_t per_unit_x = per_unit(step_x), per_unit_y = per_unit(step_y);
    constexpr uint32_t half = pixman_fixed_1 / 2;
    // Held in locals: the target's pixels could alias `source` as far as the compiler knows.
    const uint32_t* const pixels = source.pixels;
    const size_t stride = source.stride;
    // The plain areas ahead: the way the samples move along a row.
    const PlainReach* const reach = source.plain_reach && source.plain_reach->columns == source.width - 1
                                        ? source.plain_reach
                                        : nullptr;
    const bool down = int32_t(step_y) >= 0, right = int32_t(step_x) >= 0;
    const uint8_t* const vertical_reach = reach ? reach->vertical[down].data() : nullptr;
    const uint8_t* const horizontal_reach = reach ? reach->horizontal[down][right].data() : nullptr;
    const unsigned last_left = unsigned(source.width - 1), last_top = unsigned(source.height - 1);
    // Each row starts from its first pixel's centre mapped as pixman maps it; stepping on from
    // there is exact (the map is linear in x and y, only the pixel centre's half is rounded),
    // so any cut of a row gives the same, and so does stepping down from the row above.
    int64_t start_x = 0, start_y = 0;
    bool stepping = false;
    for (int y = box.y0; y < box.y1; ++y) {
        if (stepping) {
            start_x += back.matrix[0][1], start_y += back.matrix[1][1];
            stepping = start_x == int32_t(start_x) && start_y == int32_t(start_y);
        }
        if (!stepping) {
            pixman_vector start{{pixman_int_to_fixed(box.x0) + pixman_fixed_t(half),
                                 pixman_int_to_fixed(y) + pixman_fixed_t(half), pixman_fixed_1}};
            if (!pixman_transform_point_3d(&back, &start)) continue;
            start_x = start.vector[0], start_y = start.vector[1], stepping = true;
        }
        uint32_t fx = uint32_t(start_x) - half, fy = uint32_t(start_y) - half;
        const uint8_t* window = mask.alpha + size_t(y - mask.y) * mask.stride;
        uint32_t* row = target + size_t(y) * target_stride;
        const int full_from = mask.full ? mask.full[y - mask.y].first + mask.x : 0;
        const int full_to = mask.full ? mask.full[y - mask.y].second + mask.x : 0;
        for (int x = box.x0; x < box.x1;) {
            const uint32_t seen = window[x - mask.x];
            if (seen == 0) {
                ++x, fx += step_x, fy += step_y;
                continue;
            }
            const int left = int32_t(fx) >> 16, top = int32_t(fy) >> 16;
            const bool inside = unsigned(left) < last_left && unsigned(top) < last_top;
            const uint32_t* pixel = pixels + (inside ? size_t(top) * stride + size_t(left) : 0);
            // A sample within a plain area: the next samples whose blocks stay within it are that
            // pixel too (four equal pixels blend to themselves, whatever the weights). Most of a
            // sphere is plain sky or ground.
            if (inside && vertical_reach) {
                const size_t block = size_t(top) * last_left + size_t(left);
                const int vertical = vertical_reach[block];
                if (vertical > 0) {
                    // No more steps than keep the block within the plain rectangle ahead;
                    // rounding the reciprocals down never allows one too many.
                    auto steps_within = [&](int blocks, uint64_t per_unit) {
                        return per_unit ? (uint64_t(blocks) << 16) * per_unit >> 32 : uint64_t(box.x1);
                    };
                    const uint64_t further = std::min(steps_within(horizontal_reach[block], per_unit_x),
                                                      steps_within(vertical - 1, per_unit_y));
                    const int end = int(std::min<uint64_t>(uint64_t(box.x1), uint64_t(x) + further + 1));
                    const uint32_t plain = pixel[0];
                    int i = x;
                    if (plain >> 24 == 255 && x >= full_from && end <= full_to) {
                        // Through the window's inside the pixel is copied.
                        for (; i < end; ++i) row[i] = plain;
                    } else if (plain >> 24 == 255) {
                        int inside_end = i;
                        while (inside_end < end && window[inside_end - mask.x] == 255) ++inside_end;
                        std::fill(row + i, row + inside_end, plain);
                        i = inside_end;
                    }
                    for (; i < end; ++i)
                        if (const uint32_t value = window[i - mask.x]; value != 0) row[i] = over(plain, value, row[i]);
                    const uint32_t steps = uint32_t(end - x);
                    x = end, fx += steps * step_x, fy += steps * step_y;
                    continue;
                }
            }
            uint32_t tl, tr, bl, br;
            if (inside) {
                tl = pixel[0], tr = pixel[1], bl = pixel[stride], br = pixel[stride + 1];
            } else {
                tl = padded(source, left, top), tr = padded(source, left + 1, top);
                bl = padded(source, left, top + 1), br = padded(source, left + 1, top + 1);
            }
            const uint32_t sample = tl == tr && bl == br && tl == bl
                                        ? tl
                                        : bilinear(tl, tr, bl, br, int(fx >> 9 & 0x7F), int(fy >> 9 & 0x7F));
            row[x] = over(sample, seen, row[x]);
            ++x, fx += step_x, fy += step_y;
        }
    }
    return true;
}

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

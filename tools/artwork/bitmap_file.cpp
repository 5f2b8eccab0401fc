/*
 * Turns a Cairo ARGB32 surface into an 8-bit palette BMP file. write_bitmap makes each pixel
 * see-through or an opaque colour with pixel_colour, lets choose_palette pick at most 256 entries
 * with entry 0 for see-through, then writes each pixel as the index of its exact or nearest
 * palette colour. registry holds the recipes that each Recipe constructor appends.
 */
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "artwork.h"

namespace artwork {
namespace {

using Rgb = uint32_t;  // 0x00RRGGBB
constexpr Rgb see_through = 0x000000;
constexpr Rgb near_black = 0x010101;

// A pixel of the drawing as the bitmap keeps it: composited over black; pure black only
// where nothing opaque was drawn.
Rgb pixel_colour(uint32_t argb) {
    const uint32_t alpha = argb >> 24;
    // Alpha below half is see-through; from 128 up the pixel counts as fully opaque.
    if (alpha < 128) return see_through;
    // Cairo stores premultiplied colour; over black that is the stored colour itself.
    const Rgb rgb = argb & 0xFFFFFF;
    // Opaque black becomes 0x010101 so it never merges with the see-through entry 0.
    return rgb == 0 ? near_black : rgb;
}

int distance(Rgb a, Rgb b) {
    const int dr = int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF);
    const int dg = int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF);
    const int db = int(a & 0xFF) - int(b & 0xFF);
    // Squared channel differences weighted 2, 4 and 3 for red, green and blue; 0x010101 against
    // 0x000000 gives 2 + 4 + 3 = 9.
    return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

// Palette entry 0 is see-through black; the rest are the drawing's colours, or its most
// used colours when it has more than 255.
std::vector<Rgb> choose_palette(const std::vector<Rgb>& pixels) {
    std::unordered_map<Rgb, size_t> counts;
    for (Rgb p : pixels)
        if (p != see_through) ++counts[p];
    std::vector<std::pair<size_t, Rgb>> by_use;
    for (auto [colour, count] : counts) by_use.push_back({count, colour});
    // Most used first, with ties ordered by colour value, so the palette does not depend on the
    // hash map's order.
    std::sort(by_use.begin(), by_use.end(), [](auto& a, auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    std::vector<Rgb> palette{see_through};
    if (by_use.size() <= 255) {
        for (auto& [count, colour] : by_use) palette.push_back(colour);
        return palette;
    }
    // Too many colours: keep well-separated popular ones.
    for (int spacing : {300, 120, 40, 0}) {
        for (auto& [count, colour] : by_use) {
            if (palette.size() == 256) break;
            bool far = std::all_of(palette.begin() + 1, palette.end(), [&](Rgb kept) { return distance(kept, colour) > spacing; });
            if (far && std::find(palette.begin(), palette.end(), colour) == palette.end()) palette.push_back(colour);
        }
    }
    return palette;
}

void put16(std::string& out, uint32_t v) { out += char(v & 0xFF), out += char(v >> 8 & 0xFF); }
void put32(std::string& out, uint32_t v) { put16(out, v & 0xFFFF), put16(out, v >> 16); }

}  // namespace

std::vector<GaugeArtwork>& registry() {
    static std::vector<GaugeArtwork> recipes;
    return recipes;
}

void write_bitmap(const std::string& file, cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int surface_stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Row-major, top row first.
    std::vector<Rgb> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = pixel_colour(reinterpret_cast<const uint32_t*>(data + y * surface_stride)[x]);

    const std::vector<Rgb> palette = choose_palette(pixels);
    std::unordered_map<Rgb, uint8_t> index_of;
    auto nearest = [&](Rgb colour) -> uint8_t {
        if (colour == see_through) return 0;
        auto found = index_of.find(colour);
        if (found != index_of.end()) return found->second;
        // The search starts at 1, so an opaque colour never maps to see-through; every opaque
        // colour was counted, so the palette has at least two entries whenever this runs.
        size_t best = 1;
        for (size_t i = 2; i < palette.size(); ++i)
            if (distance(palette[i], colour) < distance(palette[best], colour)) best = i;
        // The result is cached so each distinct colour is searched for once.
        return index_of[colour] = uint8_t(best);
    };

    // BMP rows are padded to a multiple of 4 bytes: width 5 gives 8.
    const uint32_t row_bytes = (uint32_t(width) + 3) & ~3u;
    // 14-byte file header, 40-byte info header and 256 four-byte palette entries: pixels start at
    // byte 1078.
    const uint32_t pixel_offset = 14 + 40 + 256 * 4;
    std::string out;
    out += "BM";
    put32(out, pixel_offset + row_bytes * height);
    put32(out, 0);
    put32(out, pixel_offset);
    put32(out, 40);
    put32(out, width);
    put32(out, height);  // bottom-up rows
    put16(out, 1);
    put16(out, 8);
    // 0 means uncompressed.
    put32(out, 0);
    put32(out, row_bytes * height);
    // 2835 pixels per metre, about 72 per inch, both ways.
    put32(out, 2835);
    put32(out, 2835);
    // All 256 entries are declared as used; 0 important colours means all of them.
    put32(out, 256);
    put32(out, 0);
    for (size_t i = 0; i < 256; ++i) {
        const Rgb c = i < palette.size() ? palette[i] : 0;
        // Entries are stored blue, green, red, then a zero byte; unused slots are black.
        out += char(c & 0xFF), out += char(c >> 8 & 0xFF), out += char(c >> 16 & 0xFF), out += char(0);
    }
    // Bottom-up storage writes the last row first.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) out += char(nearest(pixels[size_t(y) * width + x]));
        out.append(row_bytes - width, '\0');
    }
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(out.data(), std::streamsize(out.size()));
    // Checks the stream after the write, so a failed open or write throws.
    if (!stream) throw std::runtime_error("cannot write " + file);
}

}  // namespace artwork

// Gauge artwork: each gauge's recipe lists its bitmaps by id and size and draws them with
// Cairo; the tool turns each drawing into an 8-bit palette Windows bitmap.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace artwork {

// A drawing on a transparent surface of the picture's size. Whatever stays transparent, or
// is drawn pure black, becomes see-through; opaque black is kept as near-black (1, 1, 1).
using Draw = std::function<void(cairo_t*, int width, int height)>;

struct Picture {
    uint32_t id;
    int width;
    int height;
    Draw draw;
};

struct GaugeArtwork {
    std::string gauge;
    std::vector<Picture> pictures;
};

// Every registered recipe, by gauge.
std::vector<GaugeArtwork>& registry();

// Registers a recipe: `const artwork::Recipe lubelevel{"lubelevel", {...}};` in the gauge's
// artwork.cpp.
struct Recipe {
    Recipe(std::string gauge, std::vector<Picture> pictures) {
        registry().push_back({std::move(gauge), std::move(pictures)});
    }
};

// Writes an ARGB32 surface as an 8-bit palette bitmap file.
void write_bitmap(const std::string& file, cairo_surface_t* surface);

}  // namespace artwork

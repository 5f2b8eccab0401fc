// One gauge's picture as the live page gets it. After a cycle the tile takes the gauge's
// picture; when pixels changed, only the rectangle around them is sent to a page that has the
// picture before, and of it only the pixels that changed: where a moving part of a gauge
// changes a few pixels of its rectangle, nothing is spent on the rest. A page that does not
// have the picture before (it has just opened, or fell behind) gets the whole picture,
// encoded the same way, when first asked for.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "render.h"

namespace serve {

// A rectangle of a picture, in pixels from its top-left corner.
using PixelRect = host::PictureBox;

// The smallest rectangle holding every pixel of `within` that differs between two pictures of
// the same size and layout (`stride` bytes a row, 4 bytes a pixel); nullopt when they are
// the same there.
std::optional<PixelRect> changed_rect(const unsigned char* before, const unsigned char* after, int stride,
                                      const PixelRect& within);

// How a page that keeps a gauge's picture as straight RGBA bytes (4 a pixel, rows of the
// picture's width: a canvas's ImageData) brings `rect` of it from `before` to `after`, zlib-
// compressed (fast). For each row of the rectangle, until its width is covered: the number
// of pixels kept, the number of pixels given (both 32-bit little-endian), then the given
// pixels' RGBA bytes. The pictures are Cairo ARGB32 (premultiplied, native byte order) of the
// same size and `stride`; a null `before` gives every pixel (the rectangle whole).
std::string encode_change(const unsigned char* before, const unsigned char* after, int stride, const PixelRect& rect);

std::string base64(const std::string& bytes);

class Tile {
public:
    // Takes the gauge's picture after a cycle; null while the gauge is not installed. The
    // pixels are looked at only when the renderer's count of changes (`changes`) moved or
    // the picture is another gauge's (`gauge`: a reloaded gauge is loaded while the old one
    // still lives, so its address differs from the one taken last); when the count moved by
    // one, only inside `last_change`, the box the renderer drew again for it (none given: the
    // whole picture).
    void capture(cairo_surface_t* surface, const void* gauge, uint64_t changes, const PixelRect& last_change = {});

    // What a page that shows version `known` of this tile needs, for a tile placed at (x, y)
    // on the panel: {"gauge", "x", "y", "width", "height" (the picture's size; 0 when there
    // is no picture), "rect" ({"x", "y", "width", "height"} within the picture), "pixels"
    // (base64 of encode_change; "" when there is no picture), "whole" (the page starts from
    // nothing: it lost what it had)}; `known` becomes the current version. nullopt when the
    // page is current.
    std::optional<nlohmann::json> message_for(uint64_t& known, const std::string& gauge, int x, int y);

    // The next capture compares its whole picture with the one kept, whatever gauge and count
    // of changes it is given: a rebuilt panel's gauges are new ones, whose pictures may differ
    // anywhere and whose counts start again. Pages still get only the pixels that differ.
    void compare_whole_next() { gauge_ = nullptr; }

    uint64_t version() const { return version_; }
    // Pictures encoded so far (changed rectangles and whole tiles).
    uint64_t encoded() const { return encoded_; }

private:
    std::vector<unsigned char> pixels_;  // the current picture, a copy
    int width_ = 0, height_ = 0, stride_ = 0;
    const void* gauge_ = nullptr;
    uint64_t changes_ = 0;  // the renderer's count for the picture taken
    uint64_t version_ = 0;  // grows with every change of the picture
    PixelRect changed_;     // from version_ - 1 to version_
    std::string changed_pixels_;  // base64 of the changed rectangle; "" when version_ - 1 is no picture to build on
    std::string whole_pixels_;    // base64 of the whole picture, made on demand
    uint64_t whole_version_ = 0;
    uint64_t encoded_ = 0;
};

}  // namespace serve

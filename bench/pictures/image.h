// Pictures as the bench compares them: straight (not premultiplied) RGBA, 8 bits a channel,
// rows from the top, as a PNG keeps them; and the comparison of a shown picture with its
// reference under a scenario's tolerance, region and ignored boxes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "scenario.h"

namespace bench {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes

    Image() = default;
    Image(int width, int height) : width(width), height(height), rgba(size_t(width) * size_t(height) * 4, 0) {}
    bool empty() const { return width <= 0 || height <= 0; }
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
    uint8_t* at(int x, int y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// What a comparison found. Pictures of different sizes are compared over the larger box;
// a pixel that only one of them has differs.
struct Comparison {
    bool same_size = true;
    uint64_t compared = 0;     // pixels inside the region and outside the ignored boxes
    uint64_t differing = 0;    // of those, pixels with a channel off by more than the tolerance
    int worst = 0;             // the largest channel difference seen among the compared pixels
    PictureBox changed{};      // the bounding box of the differing pixels (empty when none)

    // Whether the shown picture passes for its reference under `expected`'s rules.
    bool matches(const ExpectPicture& expected) const { return same_size && differing <= expected.pixels; }
};

// Compares `shown` with `reference` under the tolerance, region and ignored boxes of `rules`.
Comparison compare_pictures(const Image& reference, const Image& shown, const ExpectPicture& rules);

// The difference made visible, of the larger size of the two: the shown picture faded
// towards white, the pixels that differ in red, what is not compared (outside the region or
// in an ignored box) tinted blue, and the box around the differences outlined in magenta.
Image difference_picture(const Image& reference, const Image& shown, const ExpectPicture& rules,
                         const Comparison& comparison);

}  // namespace bench

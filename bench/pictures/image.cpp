/*
 * Compares two RGBA pictures pixel by pixel and draws their difference. compare_pictures and
 * difference_picture walk the same box, the larger of both sizes, through the same compared and
 * difference helpers. As a result, the red pixels of the diff are exactly the pixels counted as
 * differing. difference_picture takes the Comparison only for its changed box, which it outlines.
 */
#include "image.h"

#include <algorithm>
#include <cstdlib>

namespace bench {
namespace {

// Whether a pixel of the compared box counts: inside the region, outside every ignored box.
bool compared(const ExpectPicture& rules, int x, int y) {
    // With no region, the whole box is compared.
    if (rules.region && !rules.region->contains(x, y)) return false;
    return std::none_of(rules.ignore.begin(), rules.ignore.end(), [&](const PictureBox& box) { return box.contains(x, y); });
}

// The largest channel difference between the two pictures at (x, y); 256 where only one of
// them has the pixel.
int difference(const Image& a, const Image& b, int x, int y) {
    // A pixel beyond either picture gives 256. That is above any tolerance up to 255, so a size
    // mismatch always counts as differing.
    const bool in_a = x < a.width && y < a.height, in_b = x < b.width && y < b.height;
    if (!in_a || !in_b) return 256;
    const uint8_t* p = a.at(x, y);
    const uint8_t* q = b.at(x, y);
    int worst = 0;
    // All four channels are checked, alpha included.
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(p[c]) - int(q[c])));
    return worst;
}

void set(Image& image, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* pixel = image.at(x, y);
    pixel[0] = r, pixel[1] = g, pixel[2] = b, pixel[3] = 255;
}

// A pixel of `source` over white, its grey brought three quarters of the way to white.
void faded(const Image& source, int x, int y, Image& into, bool tinted) {
    // A pixel the source lacks is drawn as white.
    int grey = 255;
    if (x < source.width && y < source.height) {
        const uint8_t* p = source.at(x, y);
        // The weights sum to 256, so >>8 gives a weighted average. For example, pure red (255,0,0)
        // gives 76.
        const int luma = (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
        // Blends over white by alpha: alpha 0 gives 255, alpha 255 leaves the luma as it is.
        grey = (luma * p[3] + 255 * (255 - p[3])) / 255;
    }
    // A grey of 0 becomes 255 - 63 = 192, and a grey of 255 stays 255.
    const uint8_t light = uint8_t(255 - (255 - grey) / 4);
    // Red and green are cut to three quarters and blue is kept. For example, 192 becomes (144,
    // 144, 192).
    if (tinted) {
        set(into, x, y, uint8_t(light * 3 / 4), uint8_t(light * 3 / 4), light);
    } else {
        set(into, x, y, light, light, light);
    }
}

}  // namespace

Comparison compare_pictures(const Image& reference, const Image& shown, const ExpectPicture& rules) {
    Comparison result;
    result.same_size = reference.width == shown.width && reference.height == shown.height;
    const int width = std::max(reference.width, shown.width), height = std::max(reference.height, shown.height);
    // The bounds start inverted, so right staying at -1 means no pixel differed.
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!compared(rules, x, y)) continue;
            ++result.compared;
            const int off = difference(reference, shown, x, y);
            // The 256 of a missing pixel is reported as 255.
            result.worst = std::max(result.worst, std::min(off, 255));
            if (off <= rules.tolerance) continue;
            ++result.differing;
            left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
        }
    }
    // For example, differing pixels at (3,5) and (7,2) give the box {3, 2, 5, 4}. With none,
    // changed keeps its empty default.
    if (right >= 0) result.changed = {left, top, right - left + 1, bottom - top + 1};
    return result;
}

Image difference_picture(const Image& reference, const Image& shown, const ExpectPicture& rules,
                         const Comparison& comparison) {
    // The constructor zero-fills, but every pixel is set below anyway.
    Image diff(std::max(reference.width, shown.width), std::max(reference.height, shown.height));
    for (int y = 0; y < diff.height; ++y) {
        for (int x = 0; x < diff.width; ++x) {
            const bool counted = compared(rules, x, y);
            if (counted && difference(reference, shown, x, y) > rules.tolerance) {
                set(diff, x, y, 255, 0, 0);
            } else {
                faded(shown, x, y, diff, !counted);
            }
        }
    }
    const PictureBox& box = comparison.changed;
    // A width of 0 means nothing differed, so there is no outline.
    if (box.width == 0) return diff;
    // One pixel outside the box where there is room, so the outline covers no difference.
    const int left = std::max(box.x - 1, 0), top = std::max(box.y - 1, 0);
    // For example, the box {3, 2, 5, 4} in a 10x10 diff is outlined from (2,1) to (8,6). At the
    // picture's edge, the clamp puts the outline on the box itself.
    const int right = std::min(box.x + box.width, diff.width - 1), bottom = std::min(box.y + box.height, diff.height - 1);
    for (int x = left; x <= right; ++x) set(diff, x, top, 255, 0, 255), set(diff, x, bottom, 255, 0, 255);
    for (int y = top; y <= bottom; ++y) set(diff, left, y, 255, 0, 255), set(diff, right, y, 255, 0, 255);
    return diff;
}

}  // namespace bench

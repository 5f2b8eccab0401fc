// The bitmaps every module ships: each one listed by its gauge is in the module's .res at its
// size and 8-bit depth; pure black (see-through) appears only where a picture is meant to be
// see-through; lit pictures land on the unlit ones they cover; and every needle calibration
// point falls on a drawn scale mark.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "resources.h"
#include "test_support.h"

namespace {

// Pure black, 0x000000 in the packed 0xRRGGBB that rgb() returns, is the colour the tests treat as
// see-through.
constexpr uint32_t see_through = 0x000000;

// Each gauge's .res file is parsed once and cached by gauge name in a static map. The returned
// references stay valid because inserting into a std::map moves no existing node.
const host::BitmapSet& bitmaps_of(const std::string& gauge) {
    static std::map<std::string, host::BitmapSet> loaded;
    auto found = loaded.find(gauge);
    if (found == loaded.end()) {
        auto file = test_support::module_file(gauge);
        // The resource file sits beside the module file with the same stem and the extension .res.
        file.replace_extension(".res");
        found = loaded.emplace(gauge, host::read_resource_bitmaps(file)).first;
    }
    return found->second;
}

const host::Bitmap& bitmap(const std::string& gauge, uint32_t id) {
    const host::BitmapSet& set = bitmaps_of(gauge);
    auto found = set.find(id);
    // A missing id throws with the gauge and the id in the message, instead of returning a
    // dangling or empty bitmap, so the calling test fails with that text.
    if (found == set.end()) throw std::runtime_error(gauge + " has no bitmap " + std::to_string(id));
    return found->second;
}

// Gives one expected bitmap with its pixel size. The blank and solid lists below reuse this type
// with zero sizes, which they never read.
struct Listed {
    const char* gauge;
    uint32_t id;
    int width;
    int height;
};

// Every bitmap each gauge must ship, with its width and height. The per-gauge count of this table
// is also checked, so an extra bitmap in a module fails.
const Listed listed[] = {
    {"lubelevel", 0x1000, 151, 151},   {"lubelevel", 0x1100, 134, 134},   {"lubelevel", 0x2000, 72, 8},
    {"lubelevel", 0x2100, 72, 8},      {"adimain", 0x1000, 302, 302},     {"adimain", 0x1200, 11, 21},
    {"adimain", 0x1500, 7, 130},       {"adimain", 0x2000, 256, 256},     {"adimain", 0x2003, 256, 256},
    {"adimain", 0x3500, 192, 35},      {"adimain", 0x4000, 78, 41},       {"adimain", 0x4500, 192, 11},
    {"adimain", 0x5000, 160, 7},       {"adimain", 0x5500, 39, 38},       {"adimain", 0x5600, 50, 50},
    {"adimain", 0x5700, 20, 14},       {"adimain", 0x5800, 17, 18},       {"adimain", 0x5803, 31, 21},
    {"adimain", 0x5900, 42, 37},       {"adimain", 0x6000, 42, 37},       {"adimain", 0x6100, 15, 19},
    {"adimain", 0x6103, 85, 25},       {"adimain", 0x6200, 85, 25},       {"adimain", 0x6300, 78, 41},
    {"adimain", 0x6350, 78, 29},       {"flowsum", 0x1000, 200, 200},     {"flowsum", 0x2000, 56, 9},
    {"flowsum", 0x3000, 200, 200},     {"extinguisher", 0xFF, 333, 149},  {"extinguisher", 0x1000, 163, 206},
    {"extinguisher", 0x1003, 163, 206}, {"extinguisher", 0x1006, 163, 206}, {"extinguisher", 0x1009, 163, 206},
    {"extinguisher", 0x1100, 163, 206}, {"extinguisher", 0x1103, 163, 206}, {"extinguisher", 0x1106, 163, 206},
    {"extinguisher", 0x1109, 163, 206}, {"extinguisher", 0x1200, 58, 29}, {"extinguisher", 0x1210, 58, 29},
    {"limitsel", 0xFF, 157, 99},       {"limitsel", 0x1000, 44, 44},      {"limitsel", 0x1003, 44, 44},
    {"limitsel", 0x2000, 44, 44},      {"limitsel", 0x2003, 44, 44},      {"limitsel", 0x3000, 44, 44},
    {"limitsel", 0x3003, 44, 44},      {"limitsel", 0x4000, 44, 44},      {"limitsel", 0x4003, 44, 44},
    {"limitsel", 0x5000, 44, 44},      {"limitsel", 0x5003, 44, 44},      {"limitsel", 0x6000, 44, 44},
    {"limitsel", 0x6003, 44, 44},      {"traffic", 0x1000, 435, 435},     {"traffic", 0x2000, 167, 14},
    {"gearlights", 0x1000, 226, 218},  {"gearlights", 0x1500, 74, 218},   {"gearlights", 0x1503, 74, 218},
    {"gearlights", 0x1700, 74, 218},   {"gearlights", 0x1703, 74, 218},   {"gearlights", 0x1900, 74, 218},
    {"gearlights", 0x1903, 74, 218},   {"powerlevers", 0x1000, 226, 339}, {"powerlevers", 0x2000, 111, 174},
    {"powerlevers", 0x3000, 92, 180},  {"burnreset", 0x64, 51, 113},      {"burnreset", 0xC8, 28, 32},
    {"burnreset", 0xCB, 28, 32},       {"alertlamp", 0x100, 49, 31},      {"alertlamp", 0x101, 49, 31},
};

// Counts the pure black pixels over the whole picture. For example, a fully see-through 44 by 44
// picture gives 1936.
size_t count_see_through(const host::Bitmap& picture) {
    size_t count = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) count += picture.rgb(x, y) == see_through;
    return count;
}

TEST(Artwork, EveryListedBitmapIsInItsModuleAtItsSizeAndDepth) {
    std::map<std::string, size_t> per_gauge;
    for (const Listed& entry : listed) {
        SCOPED_TRACE(std::string(entry.gauge) + " bitmap " + std::to_string(entry.id));
        const host::Bitmap& picture = bitmap(entry.gauge, entry.id);
        EXPECT_EQ(picture.width, entry.width);
        EXPECT_EQ(picture.height, entry.height);
        EXPECT_EQ(picture.bit_count, 8);
        // Indexing per_gauge default-inserts 0, so a gauge that is missing from the table must
        // ship no bitmaps at all.
        ++per_gauge[entry.gauge];
    }
    // No gauge ships pictures beyond the ones listed for it, a gauge listed with none included.
    for (const std::string& gauge : test_support::gauge_names()) EXPECT_EQ(bitmaps_of(gauge).size(), per_gauge[gauge]) << gauge;
}

TEST(Artwork, PicturesMeantToShowNothingAreSeeThroughEverywhere) {
    // These pictures must be see-through in every pixel. Only the gauge and id of each entry are
    // used.
    const Listed blank[] = {
        {"powerlevers", 0x1000, 0, 0}, {"flowsum", 0x3000, 0, 0},  {"limitsel", 0x1000, 0, 0},
        {"limitsel", 0x2000, 0, 0},    {"limitsel", 0x3000, 0, 0}, {"limitsel", 0x4000, 0, 0},
        {"limitsel", 0x5000, 0, 0},    {"limitsel", 0x6000, 0, 0},
    };
    for (const Listed& entry : blank) {
        const host::Bitmap& picture = bitmap(entry.gauge, entry.id);
        // The expected count is width times height, computed in size_t to match
        // count_see_through's result.
        EXPECT_EQ(count_see_through(picture), size_t(picture.width) * size_t(picture.height))
            << entry.gauge << " bitmap " << entry.id;
    }
}

TEST(Artwork, OpaquePicturesHaveNoSeeThroughPixels) {
    // Opaque black is kept as near-black, so these pictures show everywhere.
    const Listed solid[] = {{"adimain", 0x6103, 0, 0}, {"adimain", 0x2000, 0, 0}, {"limitsel", 0xFF, 0, 0},
                            {"gearlights", 0x1000, 0, 0}, {"alertlamp", 0x101, 0, 0}};
    for (const Listed& entry : solid) {
        const host::Bitmap& picture = bitmap(entry.gauge, entry.id);
        size_t holes = 0;
        // Only the interior, starting 2 pixels in from each edge, is scanned. See-through pixels
        // in that outer border do not count as holes.
        for (int y = 2; y < picture.height - 2; ++y)
            for (int x = 2; x < picture.width - 2; ++x) holes += picture.rgb(x, y) == see_through;
        EXPECT_EQ(holes, 0u) << entry.gauge << " bitmap " << entry.id;
    }
}

TEST(Artwork, SphereMaskIsOpaqueOnlyInItsRoundWindowAndItsBankMarks) {
    const host::Bitmap& mask = bitmap("adimain", 0x2003);
    // The window is centred on the bank pointer's pivot (151, 145), i.e. (128, 120) in the mask.
    const double cx = 128, cy = 120;
    // inside_holes counts see-through pixels within radius 90 of the window centre.
    // outside_opaque_below counts opaque pixels beyond radius 100 in the lower half.
    size_t inside_holes = 0, outside_opaque_below = 0;
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x) {
            // The distance is taken from the pixel's centre, hence the +0.5 on both axes.
            const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const bool opaque = mask.rgb(x, y) != see_through;
            // The band between radius 90 and 100 is not checked, so the window's edge may fall
            // anywhere within it.
            if (r < 90) inside_holes += !opaque;
            // Below the centre there are no bank marks: nothing but the window is drawn.
            if (r > 100 && y > cy) outside_opaque_below += opaque;
        }
    EXPECT_EQ(inside_holes, 0u);
    EXPECT_EQ(outside_opaque_below, 0u);
    // The centre pixel is 0x010101, the near-black used for opaque black, not the see-through
    // 0x000000.
    EXPECT_EQ(mask.rgb(128, 120), 0x010101u);
    // The top-left and bottom-right corners lie outside the window and below-or-beside any bank
    // mark, so both must be see-through.
    EXPECT_EQ(mask.rgb(0, 0), see_through);
    EXPECT_EQ(mask.rgb(255, 255), see_through);
}

TEST(Artwork, SphereHorizonIsOnItsCentreRowAndLadderLinesEvery19Pixels) {
    const host::Bitmap& sphere = bitmap("adimain", 0x2000);
    // A pixel counts as white when each of its three channels is above 200.
    auto is_white = [&](int x, int y) {
        const uint32_t c = sphere.rgb(x, y);
        return (c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) > 200 && (c & 0xFF) > 200;
    };
    // Two rows are checked, floor(y - 0.5) and int(y), so a line at a fractional row is still
    // found. For 10 degrees up, y = 128 - 19 = 109 gives rows 108 and 109.
    auto line_near = [&](int x, double y) { return is_white(x, int(std::floor(y - 0.5))) || is_white(x, int(y)); };
    EXPECT_TRUE(line_near(20, 128)) << "horizon";
    for (int degrees : {10, 20, 30, 40}) {
        // The ladder uses 1.9 pixels per degree, so lines fall 19 pixels apart, sampled in column
        // 148, 20 pixels right of centre.
        EXPECT_TRUE(line_near(128 + 20, 128 - degrees * 1.9)) << degrees << " up";
        EXPECT_TRUE(line_near(128 + 20, 128 + degrees * 1.9)) << degrees << " down";
    }
    // Halfway between the 10 and 20 degree lines, y = 128 - 28.5 + 5 = 104.5 gives row 104 twice,
    // and that row must not be white.
    EXPECT_FALSE(line_near(128 + 20, 128 - 15 * 1.9 + 5)) << "between the lines the sky shows";
}

// Describes a picture drawn with its top-left corner at (x, y) on the parent bitmap.
struct Overlay {
    const char* gauge;
    uint32_t parent;
    uint32_t picture;
    int x;
    int y;
    int background_x;  // a point of the parent's plain background
    int background_y;
};

TEST(Artwork, LitPicturesLandOnTheUnlitOnesTheyCover) {
    const Overlay overlays[] = {
        {"gearlights", 0x1000, 0x1500, 0, 0, 75, 100},     {"gearlights", 0x1000, 0x1503, 0, 0, 75, 100},
        {"gearlights", 0x1000, 0x1700, 77, 0, 75, 100},    {"gearlights", 0x1000, 0x1703, 77, 0, 75, 100},
        {"gearlights", 0x1000, 0x1900, 154, 0, 75, 100},   {"gearlights", 0x1000, 0x1903, 154, 0, 75, 100},
        {"limitsel", 0xFF, 0x1003, 2, 1, 53, 50},          {"limitsel", 0xFF, 0x6003, 58, 1, 53, 50},
        {"limitsel", 0xFF, 0x2003, 111, 1, 53, 50},        {"limitsel", 0xFF, 0x5003, 1, 56, 53, 50},
        {"limitsel", 0xFF, 0x3003, 59, 56, 53, 50},        {"limitsel", 0xFF, 0x4003, 113, 56, 53, 50},
        {"extinguisher", 0xFF, 0x1200, 135, 10, 120, 60}, {"extinguisher", 0xFF, 0x1210, 135, 41, 120, 60},
    };
    for (const Overlay& o : overlays) {
        SCOPED_TRACE(std::string(o.gauge) + " bitmap " + std::to_string(o.picture));
        const host::Bitmap& parent = bitmap(o.gauge, o.parent);
        const host::Bitmap& picture = bitmap(o.gauge, o.picture);
        // The background colour is sampled at the one known plain point of the parent. Drawn
        // pixels must avoid that exact colour.
        const uint32_t background = parent.rgb(o.background_x, o.background_y);
        size_t drawn = 0, off_target = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                if (picture.rgb(x, y) == see_through) continue;
                ++drawn;
                const int px = x + o.x, py = y + o.y;
                // A drawn pixel is off target if it lands past the parent's right or bottom edge,
                // on the parent's background colour, or on a see-through pixel. Left and top are
                // not tested because every offset is zero or positive.
                if (px >= parent.width || py >= parent.height || parent.rgb(px, py) == background ||
                    parent.rgb(px, py) == see_through)
                    ++off_target;
            }
        // At least 500 drawn pixels are required, so a nearly empty picture cannot pass the
        // off-target check trivially.
        EXPECT_GT(drawn, 500u);
        EXPECT_EQ(off_target, 0u);
    }
}

// A calibration point is given in gauge coordinates. The dial offset converts it to a pixel of the
// dial picture.
struct CalibrationPoint {
    const char* gauge;
    uint32_t dial;
    int x;  // on the gauge
    int y;
    int dial_x;  // where the dial picture sits on the gauge
    int dial_y;
};

// Searches the 5 by 5 square around (x, y) for a pixel whose channel sum exceeds 420, an average
// above 140. Neighbours outside the picture are skipped rather than read.
bool bright_near(const host::Bitmap& dial, int x, int y) {
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= dial.width || py >= dial.height) continue;
            const uint32_t c = dial.rgb(px, py);
            if ((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF) > 3 * 140) return true;
        }
    return false;
}

TEST(Artwork, EveryNeedleCalibrationPointFallsOnAScaleMark) {
    const CalibrationPoint points[] = {
        {"lubelevel", 0x1000, 113, 21, 0, 0},  {"lubelevel", 0x1000, 33, 24, 0, 0},
        {"lubelevel", 0x1100, 113, 21, 8, 8},  {"lubelevel", 0x1100, 33, 24, 8, 8},
        {"flowsum", 0x1000, 44, 95, 0, 0},     {"flowsum", 0x1000, 62, 60, 0, 0},
        {"flowsum", 0x1000, 99, 44, 0, 0},     {"flowsum", 0x1000, 137, 60, 0, 0},
        {"flowsum", 0x1000, 154, 95, 0, 0},    {"traffic", 0x1000, 393, 235, 0, 0},
        {"traffic", 0x1000, 362, 318, 0, 0},   {"traffic", 0x1000, 252, 395, 0, 0},
        {"traffic", 0x1000, 123, 374, 0, 0},   {"traffic", 0x1000, 58, 308, 0, 0},
        {"traffic", 0x1000, 37, 220, 0, 0},    {"traffic", 0x1000, 60, 130, 0, 0},
        {"traffic", 0x1000, 123, 66, 0, 0},    {"traffic", 0x1000, 253, 48, 0, 0},
        {"traffic", 0x1000, 363, 122, 0, 0},   {"traffic", 0x1000, 393, 205, 0, 0},
    };
    for (const CalibrationPoint& p : points) {
        const host::Bitmap& dial = bitmap(p.gauge, p.dial);
        // Subtracting the dial's position maps the gauge point onto the picture. For example,
        // lubelevel 0x1100 sits at (8, 8), so the point (113, 21) is read at (105, 13).
        EXPECT_TRUE(bright_near(dial, p.x - p.dial_x, p.y - p.dial_y))
            << p.gauge << " bitmap " << p.dial << " at (" << p.x << ", " << p.y << ")";
    }
}

}  // namespace

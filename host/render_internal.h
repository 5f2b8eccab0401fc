// What the painter keeps per element and per font; shared by the render_* sources only.
#pragma once

#include <cairo-ft.h>
#include <pixman.h>

#include <algorithm>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "render.h"

namespace host {

// A box of target pixels, x0 <= x < x1 and y0 <= y < y1; empty when x0 >= x1 or y0 >= y1.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    long area() const { return empty() ? 0 : long(x1 - x0) * long(y1 - y0); }
    void add(const PixelBox& other) {
        if (other.empty()) return;
        if (empty()) {
            *this = other;
            return;
        }
        x0 = std::min(x0, other.x0), y0 = std::min(y0, other.y0);
        x1 = std::max(x1, other.x1), y1 = std::max(y1, other.y1);
    }
    PixelBox within(const PixelBox& other) const {
        return {std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
    }
};

// Where a picture is plain, for each block of 2 x 2 pixels (by its top-left pixel, width - 1
// to a row), so that samples moving through it need not be blended one by one.
// vertical[0][block]: how many plain blocks run up the column from it, itself included (0
// where its pixels differ); vertical[1]: down. horizontal[d][r]: how many blocks follow it
// leftward (r = 0) or rightward (r = 1) along its row whose vertical[d] reaches at least as
// far. So the rectangle from the block that many blocks sideways and vertical - 1 up or down
// is all plain, in one colour: neighbouring plain blocks share a pixel. Values stop at 255.
struct PlainReach {
    int columns = 0;
    std::vector<uint8_t> vertical[2];
    std::vector<uint8_t> horizontal[2][2];
};

// A converted bitmap and the two views pixman composites it through: as it stands, and
// turned (bilinear, with a transform set per use; kept apart so that a plain use never
// resets the turned view's transform storage).
struct TreePainter::Picture {
    SurfacePtr surface;
    pixman_image_t* plain = nullptr;
    pixman_image_t* turned = nullptr;
    int width = 0, height = 0;
    bool opaque = false;  // every pixel opaque: a whole-pixel placement copies instead of blending
    // The alpha alone (PIXMAN_a8) of a picture that has see-through pixels: as a window, the
    // same mask as `plain`, for which pixman has more fast paths than for a full-colour one.
    pixman_image_t* alpha = nullptr;
    std::vector<uint8_t> alpha_bytes;
    // Its rows in bands of a few, each with the columns its rows show anything in: what is
    // seen through a round window, or a ring of marks, is composited band by band, not as
    // its whole box.
    struct Band {
        int x0, y0, x1, y1;
    };
    std::vector<Band> bands;
    PixelBox shows;  // the bands' bounds: outside them every pixel is see-through
    std::vector<std::pair<int, int>> full;  // per row, the longest run of opaque columns [first, second)
    void make_alpha();
    // Of a picture drawn turned through a window: how far its plain areas reach (plain_reach).
    std::unique_ptr<PlainReach> plain_reach;
    void make_plain_reach();

    explicit Picture(SurfacePtr converted);
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture();
};

// A bitmap converted for drawing, `conversion`'s way, ready for a painter; null when it shows
// nothing. Made afresh each time, or found among the pictures kept for the process once
// keep_converted_pictures was called (render_bitmaps.cpp).
std::shared_ptr<TreePainter::Picture> converted_picture(const Bitmap& bitmap, Conversion conversion);

// One character's glyph as Cairo draws it on an image surface: the pen advance, and the
// coverage (A8) placed at a whole-pixel offset from the pen position rounded to a pixel.
struct Glyph {
    bool mapped = false;  // Cairo turned the character into a glyph
    double advance = 0;
    // Its ink box about the pen in 1/256 pixel, as Cairo tells glyphs that overlap apart.
    int32_t ink_x0 = 0, ink_y0 = 0, ink_x1 = 0, ink_y1 = 0;
    int left = 0, top = 0, width = 0, height = 0;
    pixman_image_t* coverage = nullptr;  // borrowed from its set; null where the glyph shows nothing
};

// A face at one size with every character a string buffer can hold (the 255 non-NUL bytes,
// read as Latin-1) prepared once, so that drawing changing text allocates nothing.
struct GlyphSet {
    cairo_font_face_t* face = nullptr;  // borrowed: with the size, what the set is for
    double size = 0;
    cairo_scaled_font_t* font = nullptr;  // owned
    double ascent = 0, descent = 0;
    Glyph glyphs[256];
    std::vector<std::vector<uint8_t>> coverage_bytes;  // one per distinct glyph shown
    std::vector<pixman_image_t*> coverage;             // owned, views of coverage_bytes

    GlyphSet(cairo_font_face_t* face, double size, const cairo_font_options_t* options);
    GlyphSet(const GlyphSet&) = delete;
    GlyphSet& operator=(const GlyphSet&) = delete;
    ~GlyphSet();
};

// A string's glyphs at the size that fits its box, and the box as last drawn, redrawn only
// when the text or its colours change.
struct StringCache {
    const GlyphSet* glyphs = nullptr;  // borrowed from the painter's fonts
    std::vector<char> shown;           // the text the box holds
    uint32_t shown_text_colour = 0, shown_back_colour = 0, shown_format = 0, shown_flags = 0;
    bool box_current = false;
    std::unique_ptr<TreePainter::Picture> box;
    // The line's coverage (A8, the box's size): the glyphs added up before the text colour
    // goes over the box once, as Cairo does where glyphs overlap.
    std::vector<uint8_t> line_bytes;
    pixman_image_t* line = nullptr;  // owned
    // The text colour as a repeating 1x1 picture: a solid source whose colour can change
    // without a new picture.
    uint32_t ink_pixel = 0;
    pixman_image_t* ink = nullptr;  // owned

    StringCache() = default;
    StringCache(const StringCache&) = delete;
    StringCache& operator=(const StringCache&) = delete;
    ~StringCache() { release(); }
    void release() {
        if (line) pixman_image_unref(line);
        if (ink) pixman_image_unref(ink);
        line = ink = nullptr;
    }
};

// Font faces by the string record's face name and weight, matched through fontconfig once.
struct FontFace {
    std::string face;
    uint32_t weight = 0;
    std::string family;                 // what fontconfig matched
    cairo_font_face_t* cairo = nullptr;  // owned
};

struct TreePainter::Fonts {
    std::vector<FontFace> faces;
    std::vector<std::unique_ptr<GlyphSet>> glyph_sets;
    cairo_font_options_t* options = nullptr;  // owned
    Fonts();
    ~Fonts();
    const FontFace& face(const char* name, uint32_t weight);
    // The face's glyphs at `size`, made on first use; null for a face fontconfig did not match.
    const GlyphSet* glyphs(const FontFace& face, double size);
};

// What one element showed in the last paint: whether it was drawn, what its drawing depends
// on, its text, and the target box it reached.
struct TreePainter::Shown {
    const ElementNode* node = nullptr;
    const ElementHeader* element = nullptr;
    bool drawn = false;
    double inputs[16] = {};
    std::vector<char> text;
    PixelBox reached;
};

struct TreePainter::NodeCache {
    // What the entry was made for; a node that no longer matches is prepared afresh.
    const ElementNode* node = nullptr;
    const ElementHeader* element = nullptr;
    uint32_t bitmap_id = 0;
    uint32_t see_through = 0;
    uint32_t version = 0;

    std::vector<const Picture*> pictures;  // borrowed; an icon has one per picture, null where missing
    const Picture* window = nullptr;       // borrowed; moving image and sprite masks
    const Picture* marks = nullptr;
    int picture_width = 0, picture_height = 0;
    int window_width = 0, window_height = 0;
    StringCache text;
};

// The image surface being drawn on, seen by pixman, and the caller's whole-pixel offset.
// Composites stay inside `clip`; each adds the box it reaches to `reached`, and while
// `measuring` it only does that.
struct TreePainter::Target {
    cairo_surface_t* surface = nullptr;  // borrowed
    unsigned char* data = nullptr;
    int width = 0, height = 0, stride = 0;
    pixman_image_t* image = nullptr;  // owned
    int offset_x = 0, offset_y = 0;
    PixelBox clip;
    PixelBox reached;
    bool measuring = false;
    bool copy_next = false;  // the next picture drawn lands on a cleared box: copy it
    ~Target() {
        if (image) pixman_image_unref(image);
    }
};

// Composites an ARGB32 picture turned and moved by `back` (an affine map from target pixels
// to picture pixels), sampled bilinearly with its edge pixels continued beyond it, through
// the 8-bit `mask` whose top-left pixel lies on target pixel (mask_x, mask_y), OVER the
// target pixels in `box`. Pixel for pixel what pixman's general path draws for that
// operation (7-bit weights, the same fixed-point steps along a row), several times faster:
// pixman has no fast path for a turned picture. False, with nothing drawn, for a map that is
// not affine.
struct TurnedSource {
    const uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    size_t stride = 0;                     // in pixels
    const PlainReach* plain_reach = nullptr;  // optional: what plain_reach made of the pixels
};
struct MaskView {
    const uint8_t* alpha = nullptr;
    size_t stride = 0;  // in bytes
    int x = 0, y = 0;   // its top-left pixel on the target
    // Optional, per row: columns [first, second) where every value is 255.
    const std::pair<int, int>* full = nullptr;
};
PlainReach plain_reach(const uint32_t* pixels, int width, int height, size_t stride);
// Per row of an 8-bit mask, its longest run of 255s as columns [first, second).
std::vector<std::pair<int, int>> full_runs(const uint8_t* alpha, int width, int height, size_t stride);
bool composite_turned_padded(uint32_t* target, size_t target_stride, const PixelBox& box, const TurnedSource& source,
                             const pixman_transform& back, const MaskView& mask);

// Strings: fitting the font and making the box once; redrawing the box when the text changes.
void prepare_string(StringCache& cache, const ElementString& string, TreePainter::Fonts& fonts);
// Brings the box up to date with the node's text; the box is then drawn at the position.
// Allocates nothing once prepared, whatever the text.
void update_string_box(const ElementNode& node, const ElementString& string, StringCache& cache);

}  // namespace host

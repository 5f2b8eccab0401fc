// What the painter keeps per element and per font; shared by the render_* sources only.
#pragma once

#include <cairo-ft.h>

#include <string>
#include <vector>

#include "render.h"

namespace host {

// A string's font at the size that fits its box, and buffers sized once for its text.
struct StringCache {
    cairo_scaled_font_t* font = nullptr;  // owned
    double ascent = 0, descent = 0;
    std::vector<char> utf8;             // the buffer's text as UTF-8 (2 bytes per character at most)
    std::vector<cairo_glyph_t> glyphs;  // one per character at most

    StringCache() = default;
    StringCache(const StringCache&) = delete;
    StringCache& operator=(const StringCache&) = delete;
    ~StringCache() {
        if (font) cairo_scaled_font_destroy(font);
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
    cairo_font_options_t* options = nullptr;  // owned
    Fonts();
    ~Fonts();
    const FontFace& face(const char* name, uint32_t weight);
};

struct TreePainter::NodeCache {
    // What the entry was made for; a node that no longer matches is prepared afresh.
    const ElementNode* node = nullptr;
    const ElementHeader* element = nullptr;
    uint32_t bitmap_id = 0;
    uint32_t see_through = 0;
    uint32_t version = 0;

    std::vector<cairo_pattern_t*> pictures;  // borrowed; an icon has one per picture, null where missing
    cairo_pattern_t* window = nullptr;       // borrowed; moving image and sprite masks
    cairo_pattern_t* marks = nullptr;
    int picture_width = 0, picture_height = 0;
    int window_width = 0, window_height = 0;
    StringCache text;
};

// Strings: fitting the font once, drawing the buffer every frame.
void prepare_string(StringCache& cache, const ElementString& string, TreePainter::Fonts& fonts);
void draw_string(cairo_t* cr, const ElementNode& node, const ElementString& string, StringCache& cache);

}  // namespace host

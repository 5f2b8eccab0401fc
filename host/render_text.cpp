// Strings: the font a string record names, matched through fontconfig, fitted to its box
// once. Every character a buffer can hold is rendered by Cairo once per face and size, as a
// coverage mask; the box is then redrawn with pixman alone, placing each glyph where Cairo
// (1.16, which puts image-surface glyphs at whole pixels) would and blending it as Cairo
// does, so changing text allocates nothing and looks exactly as Cairo draws it.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <strings.h>

#include "render_internal.h"

namespace host {
namespace {

// Faces the gauges name that this system does not have, and the metric-compatible or
// look-alike families drawn instead.
struct Substitute {
    const char* face;
    const char* family;
};
constexpr Substitute substitutes[] = {
    {"Arial", "Liberation Sans"},
    {"Century Gothic", "URW Gothic"},
};

const char* family_for(const char* face) {
    for (const Substitute& substitute : substitutes)
        if (strcasecmp(face, substitute.face) == 0) return substitute.family;
    return face;
}

// The record's face: 32 bytes, NUL-padded, perhaps without a terminator.
std::string face_name(const ElementString& string) {
    return std::string(string.font_face, strnlen(string.font_face, sizeof string.font_face));
}

// The best installed match, or null; the caller destroys it.
FcPattern* match_font(const char* face, uint32_t weight) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family_for(face)));
    // Windows weights run 100 to 900 as OpenType's do; 0 means the regular weight.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight == 0 ? 400 : int(std::min(weight, 1000u))));
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    return match;
}

std::string family_of(const FcPattern* match) {
    FcChar8* family = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
        return reinterpret_cast<const char*>(family);
    return {};
}

cairo_scaled_font_t* scaled_font(cairo_font_face_t* face, double size, const cairo_font_options_t* options) {
    cairo_matrix_t font_matrix, identity;
    cairo_matrix_init_scale(&font_matrix, size, size);
    cairo_matrix_init_identity(&identity);
    return cairo_scaled_font_create(face, &font_matrix, &identity, options);
}

// Windows text-drawing flags the strings use.
constexpr uint32_t text_centre = 0x1;
constexpr uint32_t text_right = 0x2;
constexpr uint32_t text_vertical_centre = 0x4;
constexpr uint32_t text_bottom = 0x8;

// 0x00BBGGRR as an opaque premultiplied ARGB32 pixel.
uint32_t opaque_pixel(uint32_t colour) {
    return 0xFF000000u | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

// The whole pixel Cairo puts a glyph's pen at: the nearest one, halves rounded up. Far-off
// pens are kept to a range where the conversion is defined; their glyphs fall outside anyway.
int whole_pixel(double position) {
    position = std::clamp(position, -1e6, 1e6);
    if (position != position) position = 0;
    const double below = std::floor(position);
    return int(below) + (position - below >= 0.5 ? 1 : 0);
}

// A glyph's coverage as Cairo draws it alone, in white, on an empty A8 surface with its pen at
// a whole pixel: that is the mask Cairo composites the text colour through. The surface
// gets larger until nothing reaches its edge.
void render_coverage(cairo_scaled_font_t* font, unsigned long index, GlyphSet& set, Glyph& glyph) {
    cairo_glyph_t alone{index, 0, 0};
    cairo_text_extents_t ink;
    cairo_scaled_font_glyph_extents(font, &alone, 1, &ink);
    if (!(std::isfinite(ink.width) && std::isfinite(ink.height)) || ink.width > 4096 || ink.height > 4096) return;
    for (int margin = 4; margin <= 256; margin *= 4) {
        const int pen_x = margin - int(std::floor(ink.x_bearing)), pen_y = margin - int(std::floor(ink.y_bearing));
        const int width = int(std::ceil(ink.width)) + 2 * margin + 2, height = int(std::ceil(ink.height)) + 2 * margin + 2;
        cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
        cairo_t* cr = cairo_create(scratch);
        cairo_set_scaled_font(cr, font);
        cairo_set_source_rgb(cr, 1, 1, 1);
        alone.x = pen_x, alone.y = pen_y;
        cairo_show_glyphs(cr, &alone, 1);
        cairo_destroy(cr);
        cairo_surface_flush(scratch);
        const unsigned char* data = cairo_image_surface_get_data(scratch);
        const int stride = cairo_image_surface_get_stride(scratch);
        int x0 = width, y0 = height, x1 = 0, y1 = 0;
        for (int y = 0; data && y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (data[size_t(y) * size_t(stride) + size_t(x)] != 0) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                    y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
                }
        const bool clear_of_edges = x0 > 0 && y0 > 0 && x1 < width && y1 < height;
        if (x0 < x1 && clear_of_edges) {
            const int row = (x1 - x0 + 3) & ~3;  // pixman rows are whole 32-bit words
            std::vector<uint8_t> bytes(size_t(row) * size_t(y1 - y0), 0);
            for (int y = y0; y < y1; ++y)
                std::memcpy(&bytes[size_t(y - y0) * size_t(row)], data + size_t(y) * size_t(stride) + size_t(x0), size_t(x1 - x0));
            set.coverage_bytes.push_back(std::move(bytes));
            set.coverage.push_back(pixman_image_create_bits(PIXMAN_a8, x1 - x0, y1 - y0,
                                                            reinterpret_cast<uint32_t*>(set.coverage_bytes.back().data()), row));
            glyph.coverage = set.coverage.back();
            glyph.left = x0 - pen_x, glyph.top = y0 - pen_y, glyph.width = x1 - x0, glyph.height = y1 - y0;
        }
        cairo_surface_destroy(scratch);
        if (x0 >= x1 || clear_of_edges) return;
    }
}

// The buffer's characters up to `length`, a NUL or the buffer's end.
size_t text_size(const std::vector<char>& text, uint32_t length) {
    const size_t limit = std::min<size_t>(text.size(), length);
    return limit == 0 ? 0 : strnlen(text.data(), limit);
}

// Cairo's fixed point, 1/256 pixel: the nearest, halves to even.
int32_t fixed(double value) {
    if (value != value) return 0;
    return int32_t(std::nearbyint(std::clamp(value, -4e6, 4e6) * 256.0));
}
int fixed_floor(int32_t value) { return value >> 8; }
int fixed_ceil(int32_t value) { return -(-value >> 8); }

// Where a string's glyphs go: the pen of each character, as Cairo computes it (advances
// summed from 0, the format's offset added, then the box's translation), and what Cairo
// decides from the pens before it draws.
struct Pens {
    const GlyphSet& set;
    const unsigned char* characters;
    size_t count;
    double x = 0, y = 0;  // the offset in gauge coordinates
    double left = 0, top = 0;
    double pen_y = 0;
    double reach_x0 = 0, reach_y0 = 0, reach_x1 = 0, reach_y1 = 0;

    // Calls `use(glyph, pen_x, pen_y)` for each glyph Cairo keeps: it drops those whose pen
    // lies more than ten font sizes off the box.
    template <typename Use>
    void each(Use use) const {
        double pen = 0;
        for (size_t i = 0; i < count; ++i) {
            const Glyph& glyph = set.glyphs[characters[i]];
            const double pen_x = (pen + x) + -left;
            pen += glyph.advance;
            if (reach_x0 <= pen_x && pen_x <= reach_x1 && reach_y0 <= pen_y && pen_y <= reach_y1) use(glyph, pen_x, pen_y);
        }
    }
};

// The box of a glyph's coverage at a pen.
PixelBox coverage_box(const Glyph& glyph, double pen_x, double pen_y) {
    const int x = whole_pixel(pen_x) + glyph.left, y = whole_pixel(pen_y) + glyph.top;
    return {x, y, x + glyph.width, y + glyph.height};
}

// The text in the box, as Cairo draws glyphs on an image surface: only inside the box its
// glyphs' ink boxes span, rounded out to whole pixels; where an ink box overlaps those before
// it, the glyphs' coverage is added up first and the text colour goes over the box once,
// otherwise each glyph goes over the box in turn.
void draw_glyphs(const std::vector<char>& text, const ElementString& string, StringCache& cache) {
    const GlyphSet& set = *cache.glyphs;
    Pens pens{set, reinterpret_cast<const unsigned char*>(text.data()), text_size(text, string.text_length)};
    double advance = 0;
    for (size_t i = 0; i < pens.count; ++i) {
        const Glyph& glyph = set.glyphs[pens.characters[i]];
        if (!glyph.mapped) return;  // Cairo draws nothing of a text it cannot map
        advance += glyph.advance;
    }
    if (pens.count == 0) return;

    const ElementHeader& header = string.header;
    pens.left = header.position_x, pens.top = header.position_y;
    const double width = string.box_width, height = string.box_height;
    const uint32_t format = string.text_format;
    const double line = set.ascent + set.descent;
    pens.x = pens.left;
    if (format & text_centre)
        pens.x += (width - advance) / 2;
    else if (format & text_right)
        pens.x += width - advance;
    pens.y = pens.top;
    if (format & text_vertical_centre)
        pens.y += (height - line) / 2;
    else if (format & text_bottom)
        pens.y += height - line;
    pens.pen_y = (0.0 + (pens.y + set.ascent)) + -pens.top;
    const double reach = 10 * set.size;
    pens.reach_x0 = -reach, pens.reach_y0 = -reach;
    pens.reach_x1 = string.box_width + reach, pens.reach_y1 = string.box_height + reach;

    // The ink boxes: their span, and whether one overlaps the span of those before it.
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    bool overlap = false;
    PixelBox reached;
    const PixelBox inside{0, 0, string.box_width, string.box_height};
    pens.each([&](const Glyph& glyph, double pen_x, double pen_y) {
        const int32_t x = whole_pixel(pen_x) * 256, y = whole_pixel(pen_y) * 256;
        const int32_t gx0 = x + glyph.ink_x0, gx1 = x + glyph.ink_x1, gy0 = y + glyph.ink_y0, gy1 = y + glyph.ink_y1;
        if (!overlap && gx0 != gx1 && gy0 != gy1) overlap = gx1 > x0 && gx0 < x1 && gy1 > y0 && gy0 < y1;
        x0 = std::min(x0, gx0), x1 = std::max(x1, gx1), y0 = std::min(y0, gy0), y1 = std::max(y1, gy1);
        if (glyph.coverage) reached.add(coverage_box(glyph, pen_x, pen_y).within(inside));
    });
    if (x0 >= x1) return;
    // Added up, glyphs show only inside their ink boxes' span; drawn one by one, they show
    // whole unless that span runs past the box, which then clips them to it as well.
    const PixelBox span{fixed_floor(x0), fixed_floor(y0), fixed_ceil(x1), fixed_ceil(y1)};
    const PixelBox span_inside = span.within(inside);
    const bool clipped = overlap || span_inside.x1 - span_inside.x0 < span.x1 - span.x0 ||
                         span_inside.y1 - span_inside.y0 < span.y1 - span.y0;
    const PixelBox drawn = clipped ? reached.within(span_inside) : reached;
    if (drawn.empty()) return;

    cache.ink_pixel = opaque_pixel(string.text_colour & 0x00FFFFFF);
    pixman_image_t* box = cache.box->plain;
    if (!overlap) {
        pens.each([&](const Glyph& glyph, double pen_x, double pen_y) {
            if (!glyph.coverage) return;
            const PixelBox at = coverage_box(glyph, pen_x, pen_y);
            const PixelBox part = at.within(drawn);
            if (part.empty()) return;
            pixman_image_composite32(PIXMAN_OP_OVER, cache.ink, glyph.coverage, box, 0, 0, part.x0 - at.x0, part.y0 - at.y0,
                                     part.x0, part.y0, part.x1 - part.x0, part.y1 - part.y0);
        });
        return;
    }
    const size_t row = (size_t(string.box_width) + 3) & ~size_t(3);
    for (int y = drawn.y0; y < drawn.y1; ++y)
        std::memset(&cache.line_bytes[size_t(y) * row + size_t(drawn.x0)], 0, size_t(drawn.x1 - drawn.x0));
    pens.each([&](const Glyph& glyph, double pen_x, double pen_y) {
        if (!glyph.coverage) return;
        const PixelBox at = coverage_box(glyph, pen_x, pen_y);
        const PixelBox part = at.within(drawn);
        if (part.empty()) return;
        pixman_image_composite32(PIXMAN_OP_ADD, glyph.coverage, nullptr, cache.line, part.x0 - at.x0, part.y0 - at.y0, 0, 0,
                                 part.x0, part.y0, part.x1 - part.x0, part.y1 - part.y0);
    });
    pixman_image_composite32(PIXMAN_OP_OVER, cache.ink, cache.line, box, 0, 0, drawn.x0, drawn.y0, drawn.x0, drawn.y0,
                             drawn.x1 - drawn.x0, drawn.y1 - drawn.y0);
}

}  // namespace

std::string font_family(const char* face, uint32_t weight) {
    FcPattern* match = match_font(face, weight);
    std::string family = family_of(match);
    if (match) FcPatternDestroy(match);
    return family;
}

GlyphSet::GlyphSet(cairo_font_face_t* face_, double size_, const cairo_font_options_t* options)
    : face(face_), size(size_), font(scaled_font(face_, size_, options)) {
    cairo_font_extents_t line;
    cairo_scaled_font_extents(font, &line);
    ascent = line.ascent;
    descent = line.descent;
    std::map<unsigned long, Glyph> rendered;  // characters a face lacks share its missing-glyph
    for (int character = 1; character < 256; ++character) {
        // The byte as Latin-1, in UTF-8, mapped as Cairo maps a whole text.
        const char utf8[3] = {char(character < 0x80 ? character : 0xC0 | character >> 6),
                              char(character < 0x80 ? 0 : 0x80 | (character & 0x3F)), 0};
        cairo_glyph_t* mapped = nullptr;
        int count = 0;
        if (cairo_scaled_font_text_to_glyphs(font, 0, 0, utf8, int(std::strlen(utf8)), &mapped, &count, nullptr, nullptr,
                                             nullptr) == CAIRO_STATUS_SUCCESS &&
            count == 1) {
            const unsigned long index = mapped[0].index;
            auto known = rendered.find(index);
            if (known == rendered.end()) {
                Glyph glyph;
                glyph.mapped = true;
                cairo_text_extents_t extents;
                cairo_scaled_font_glyph_extents(font, mapped, 1, &extents);
                glyph.advance = extents.x_advance;
                // An invisible glyph's ink box is the pen alone.
                glyph.ink_x0 = fixed(extents.x_bearing), glyph.ink_x1 = fixed(extents.x_bearing + extents.width);
                glyph.ink_y0 = fixed(extents.y_bearing), glyph.ink_y1 = fixed(extents.y_bearing + extents.height);
                render_coverage(font, index, *this, glyph);
                known = rendered.emplace(index, glyph).first;
            }
            glyphs[character] = known->second;
        }
        cairo_glyph_free(mapped);
    }
}

GlyphSet::~GlyphSet() {
    for (pixman_image_t* image : coverage) pixman_image_unref(image);
    if (font) cairo_scaled_font_destroy(font);
}

TreePainter::Fonts::Fonts() : options(cairo_font_options_create()) {
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
}

TreePainter::Fonts::~Fonts() {
    glyph_sets.clear();  // their scaled fonts before the faces
    for (FontFace& face : faces)
        if (face.cairo) cairo_font_face_destroy(face.cairo);
    cairo_font_options_destroy(options);
}

const FontFace& TreePainter::Fonts::face(const char* name, uint32_t weight) {
    for (const FontFace& known : faces)
        if (known.face == name && known.weight == weight) return known;
    FontFace added{name, weight, {}, nullptr};
    if (FcPattern* match = match_font(name, weight)) {
        added.family = family_of(match);
        added.cairo = cairo_ft_font_face_create_for_pattern(match);  // keeps its own reference
        FcPatternDestroy(match);
    }
    faces.push_back(added);
    return faces.back();
}

const GlyphSet* TreePainter::Fonts::glyphs(const FontFace& face, double size) {
    if (!face.cairo) return nullptr;
    for (const auto& set : glyph_sets)
        if (set->face == face.cairo && set->size == size) return set.get();
    glyph_sets.push_back(std::make_unique<GlyphSet>(face.cairo, size, options));
    return glyph_sets.back().get();
}

// The size: the font's line (ascent + descent) fills the box height, made smaller where a
// line of `text_length` of its widest digits would not fit the box width.
void prepare_string(StringCache& cache, const ElementString& string, TreePainter::Fonts& fonts) {
    cache.release();
    cache.glyphs = nullptr;
    const std::string face_text = face_name(string);
    const FontFace& face = fonts.face(face_text.c_str(), string.font_weight);
    const size_t length = std::max<uint32_t>(string.text_length, 1);
    cache.shown.assign(length + 1, '\0');
    cache.box_current = false;
    cache.box.reset();
    cache.line_bytes.clear();
    if (string.box_height <= 0 || string.box_width <= 0) return;
    cache.box = std::make_unique<TreePainter::Picture>(
        SurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, string.box_width, string.box_height)));
    if (!cache.box->plain) {
        cache.box.reset();
        return;
    }
    const int row = (string.box_width + 3) & ~3;  // pixman rows are whole 32-bit words
    cache.line_bytes.assign(size_t(row) * size_t(string.box_height), 0);
    cache.line = pixman_image_create_bits(PIXMAN_a8, string.box_width, string.box_height,
                                          reinterpret_cast<uint32_t*>(cache.line_bytes.data()), row);
    cache.ink = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &cache.ink_pixel, 4);
    if (cache.ink) pixman_image_set_repeat(cache.ink, PIXMAN_REPEAT_NORMAL);
    if (!face.cairo || !cache.line || !cache.ink) return;

    cairo_scaled_font_t* unit = scaled_font(face.cairo, 1.0, fonts.options);
    cairo_font_extents_t line;
    cairo_scaled_font_extents(unit, &line);
    double widest = 0;
    for (const char* digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
        cairo_text_extents_t extents;
        cairo_scaled_font_text_extents(unit, digit, &extents);
        widest = std::max(widest, extents.x_advance);
    }
    cairo_scaled_font_destroy(unit);

    double size = line.ascent + line.descent > 0 ? string.box_height / (line.ascent + line.descent) : string.box_height;
    if (widest > 0) size = std::min(size, string.box_width / (widest * double(length)));
    cache.glyphs = fonts.glyphs(face, size);
}

void update_string_box(const ElementNode& node, const ElementString& string, StringCache& cache) {
    if (!cache.box) return;
    // The text as the buffer holds it now; the box is redrawn only when it or its colours differ.
    const size_t limit = std::min(node.text.size(), cache.shown.size() - 1);
    const size_t length = std::min<size_t>(limit == 0 ? 0 : strnlen(node.text.data(), limit), string.text_length);
    const uint32_t flags = string.header.image_flags & image_see_through;
    if (cache.box_current && std::memcmp(cache.shown.data(), node.text.data(), length) == 0 &&
        cache.shown[length] == '\0' && cache.shown_text_colour == string.text_colour &&
        cache.shown_back_colour == string.back_colour && cache.shown_format == string.text_format &&
        cache.shown_flags == flags)
        return;
    if (length > 0) std::memcpy(cache.shown.data(), node.text.data(), length);
    cache.shown[length] = '\0';
    cache.shown_text_colour = string.text_colour;
    cache.shown_back_colour = string.back_colour;
    cache.shown_format = string.text_format;
    cache.shown_flags = flags;
    cache.box_current = true;

    // The box is filled with the back colour, except a see-through string's pure black.
    TreePainter::Picture& box = *cache.box;
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(box.surface.get()));
    const int stride = cairo_image_surface_get_stride(box.surface.get()) / 4;
    const uint32_t back = string.back_colour & 0x00FFFFFF;
    const bool see_through = flags && back == 0;
    pixman_fill(data, stride, 32, 0, 0, box.width, box.height, see_through ? 0 : opaque_pixel(back));
    if (cache.glyphs && cache.line && cache.ink) draw_glyphs(cache.shown, string, cache);
    cairo_surface_mark_dirty(box.surface.get());
}

}  // namespace host

// Strings: the font a string record names, matched through fontconfig, fitted to its box
// once; every frame the text buffer is turned into glyphs in buffers sized at that time.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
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

void set_colour(cairo_t* cr, uint32_t colour) {  // 0x00BBGGRR
    cairo_set_source_rgb(cr, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, ((colour >> 16) & 0xFF) / 255.0);
}

// The buffer's first `length` bytes (up to a NUL) as UTF-8, each byte read as Latin-1.
size_t to_utf8(const std::vector<char>& text, uint32_t length, std::vector<char>& out) {
    size_t written = 0;
    const size_t limit = std::min<size_t>(text.size(), length);
    for (size_t i = 0; i < limit && text[i] != '\0' && written + 2 < out.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out[written++] = char(byte);
        } else {
            out[written++] = char(0xC0 | byte >> 6);
            out[written++] = char(0x80 | (byte & 0x3F));
        }
    }
    out[written] = '\0';
    return written;
}

}  // namespace

void draw_text(cairo_t* cr, const std::vector<char>& text, const ElementString& string, StringCache& cache);

std::string font_family(const char* face, uint32_t weight) {
    FcPattern* match = match_font(face, weight);
    std::string family = family_of(match);
    if (match) FcPatternDestroy(match);
    return family;
}

TreePainter::Fonts::Fonts() : options(cairo_font_options_create()) {
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
}

TreePainter::Fonts::~Fonts() {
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

// The size: the font's line (ascent + descent) fills the box height, made smaller where a
// line of `text_length` of its widest digits would not fit the box width.
void prepare_string(StringCache& cache, const ElementString& string, TreePainter::Fonts& fonts) {
    if (cache.font) cairo_scaled_font_destroy(cache.font);
    cache.font = nullptr;
    const std::string face_text = face_name(string);
    const FontFace& face = fonts.face(face_text.c_str(), string.font_weight);
    const size_t length = std::max<uint32_t>(string.text_length, 1);
    cache.utf8.assign(2 * length + 2, '\0');
    cache.glyphs.assign(length + 1, cairo_glyph_t{});
    cache.shown.assign(length + 1, '\0');
    cache.box_current = false;
    if (cache.box_cr) cairo_destroy(cache.box_cr);
    cache.box_cr = nullptr;
    cache.box.reset();
    if (string.box_height <= 0 || string.box_width <= 0) return;
    cache.box = std::make_unique<TreePainter::Picture>(
        SurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, string.box_width, string.box_height)));
    cache.box_cr = cairo_create(cache.box->surface.get());
    // The box's own pixels: gauge coordinates shifted by the string's position.
    cairo_translate(cache.box_cr, -string.header.position_x, -string.header.position_y);
    if (!face.cairo) return;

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
    cache.font = scaled_font(face.cairo, size, fonts.options);
    cairo_scaled_font_extents(cache.font, &line);
    cache.ascent = line.ascent;
    cache.descent = line.descent;
}

void update_string_box(const ElementNode& node, const ElementString& string, StringCache& cache) {
    if (!cache.box_cr) return;
    // The text as the buffer holds it now; the box is redrawn only when it differs.
    const size_t limit = std::min(node.text.size(), cache.shown.size() - 1);
    const size_t length = std::min<size_t>(strnlen(node.text.data(), limit), string.text_length);
    if (cache.box_current && std::memcmp(cache.shown.data(), node.text.data(), length) == 0 &&
        cache.shown[length] == '\0')
        return;
    std::memcpy(cache.shown.data(), node.text.data(), length);
    cache.shown[length] = '\0';
    cache.box_current = true;

    cairo_t* cr = cache.box_cr;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    draw_text(cr, cache.shown, string, cache);
    cairo_surface_flush(cache.box->surface.get());
}

void draw_text(cairo_t* cr, const std::vector<char>& text, const ElementString& string, StringCache& cache) {
    const ElementHeader& header = string.header;
    const double left = header.position_x, top = header.position_y;
    const double width = string.box_width, height = string.box_height;
    if (width <= 0 || height <= 0) return;

    // The box is filled with the back colour, except a see-through string's pure black.
    const uint32_t back = string.back_colour & 0x00FFFFFF;
    if (!((header.image_flags & image_see_through) && back == 0)) {
        set_colour(cr, back);
        cairo_rectangle(cr, left, top, width, height);
        cairo_fill(cr);
    }

    const size_t bytes = to_utf8(text, string.text_length, cache.utf8);
    if (bytes == 0 || !cache.font) return;
    cairo_glyph_t* glyphs = cache.glyphs.data();
    int count = int(cache.glyphs.size());
    if (cairo_scaled_font_text_to_glyphs(cache.font, 0, 0, cache.utf8.data(), int(bytes), &glyphs, &count, nullptr,
                                         nullptr, nullptr) != CAIRO_STATUS_SUCCESS)
        return;

    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(cache.font, glyphs, count, &extents);
    const uint32_t format = string.text_format;
    const double line = cache.ascent + cache.descent;
    double x = left;
    if (format & text_centre)
        x += (width - extents.x_advance) / 2;
    else if (format & text_right)
        x += width - extents.x_advance;
    double y = top;
    if (format & text_vertical_centre)
        y += (height - line) / 2;
    else if (format & text_bottom)
        y += height - line;
    for (int i = 0; i < count; ++i) {
        glyphs[i].x += x;
        glyphs[i].y += y + cache.ascent;
    }

    // The box surface is the box itself, so it clips the text without a clip of Cairo's.
    cairo_set_scaled_font(cr, cache.font);
    set_colour(cr, string.text_colour & 0x00FFFFFF);
    cairo_show_glyphs(cr, glyphs, count);
    if (glyphs != cache.glyphs.data()) cairo_glyph_free(glyphs);
}

}  // namespace host

// A string's box drawn from the painter's prepared glyphs is the box Cairo draws for the same
// record and text, bit for bit: the readouts' characters and every other byte a buffer can
// hold, in the faces and sizes the gauges use and a few more, drawn one after another into
// the same box as a readout that changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render_internal.h"

namespace {

constexpr uint32_t centred = 0x25, right_bottom = 0x2A, top_left = 0x20;

struct Record {
    const char* face;
    uint32_t weight;
    int width, height;
    uint32_t format, length;
    uint32_t text_colour, back_colour, flags;
};

ElementString string_record(const Record& record) {
    ElementString string{};
    string.header.kind = kind_string;
    string.header.position_x = 77;
    string.header.position_y = 121;
    string.header.image_flags = record.flags;
    string.box_width = record.width;
    string.box_height = record.height;
    string.text_colour = record.text_colour;
    string.back_colour = record.back_colour;
    // A 32-byte face fills the field, unterminated.
    std::memcpy(string.font_face, record.face, std::min(std::strlen(record.face), sizeof string.font_face));
    string.font_weight = record.weight;
    string.text_format = record.format;
    string.text_length = record.length;
    return string;
}

// The box as Cairo draws it: cleared, the back colour unless a see-through string's is pure
// black, then the buffer's first `text_length` bytes (up to a NUL), read as Latin-1, shown
// with the string's scaled font at the pen its format gives.
std::vector<unsigned char> cairo_box(const ElementString& string, const std::vector<char>& text, cairo_scaled_font_t* font,
                                     double ascent, double descent) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, string.box_width, string.box_height);
    cairo_t* cr = cairo_create(surface);
    const double left = string.header.position_x, top = string.header.position_y;
    cairo_translate(cr, -left, -top);
    auto set_colour = [cr](uint32_t colour) {
        cairo_set_source_rgb(cr, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, ((colour >> 16) & 0xFF) / 255.0);
    };
    const uint32_t back = string.back_colour & 0x00FFFFFF;
    if (!((string.header.image_flags & image_see_through) && back == 0)) {
        set_colour(back);
        cairo_rectangle(cr, left, top, string.box_width, string.box_height);
        cairo_fill(cr);
    }
    std::string utf8;
    for (size_t i = 0; i < std::min<size_t>(text.size(), string.text_length) && text[i] != '\0'; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            utf8 += char(byte);
        } else {
            utf8 += char(0xC0 | byte >> 6);
            utf8 += char(0x80 | (byte & 0x3F));
        }
    }
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    if (font && !utf8.empty() &&
        cairo_scaled_font_text_to_glyphs(font, 0, 0, utf8.data(), int(utf8.size()), &glyphs, &count, nullptr, nullptr,
                                         nullptr) == CAIRO_STATUS_SUCCESS) {
        cairo_text_extents_t extents;
        cairo_scaled_font_glyph_extents(font, glyphs, count, &extents);
        double x = left, y = top;
        if (string.text_format & 0x1)
            x += (string.box_width - extents.x_advance) / 2;
        else if (string.text_format & 0x2)
            x += string.box_width - extents.x_advance;
        if (string.text_format & 0x4)
            y += (string.box_height - (ascent + descent)) / 2;
        else if (string.text_format & 0x8)
            y += string.box_height - (ascent + descent);
        for (int i = 0; i < count; ++i) {
            glyphs[i].x += x;
            glyphs[i].y += y + ascent;
        }
        cairo_set_scaled_font(cr, font);
        set_colour(string.text_colour & 0x00FFFFFF);
        cairo_show_glyphs(cr, glyphs, count);
        cairo_glyph_free(glyphs);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<unsigned char> pixels;
    for (int row = 0; row < string.box_height; ++row)
        pixels.insert(pixels.end(), data + row * stride, data + row * stride + 4 * string.box_width);
    cairo_surface_destroy(surface);
    return pixels;
}

std::vector<unsigned char> painter_box(const host::StringCache& cache, const ElementString& string) {
    cairo_surface_t* surface = cache.box->surface.get();
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<unsigned char> pixels;
    for (int row = 0; row < string.box_height; ++row)
        pixels.insert(pixels.end(), data + row * stride, data + row * stride + 4 * string.box_width);
    return pixels;
}

// The first pixel two boxes differ at, with both its values (0xAARRGGBB); empty where none does.
std::string first_difference(const std::vector<unsigned char>& drawn, const std::vector<unsigned char>& expected, int width) {
    if (drawn.size() != expected.size()) return "sizes differ";
    for (size_t at = 0; at + 4 <= drawn.size(); at += 4) {
        uint32_t ours = 0, cairos = 0;
        std::memcpy(&ours, &drawn[at], 4);
        std::memcpy(&cairos, &expected[at], 4);
        if (ours == cairos) continue;
        char note[96];
        std::snprintf(note, sizeof note, "pixel %zu,%zu: drawn %08X, Cairo %08X", at / 4 % size_t(width), at / 4 / size_t(width),
                      ours, cairos);
        return note;
    }
    return "";
}

std::string printable(const std::vector<char>& text) {
    std::string shown;
    for (const char c : text) {
        if (c == '\0') break;
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, (c >= 0x20 && c < 0x7F) ? "%c" : "\\x%02X", c & 0xFF);
        shown += escaped;
    }
    return shown;
}

// What a readout shows in turn: its digits, texts that grow, shrink and empty, text longer
// than the record shows (the font fits digits, so wide letters run past the box), and every
// byte from 1 to 255 a few at a time, the controls and characters no face has among them.
std::vector<std::vector<char>> texts_for(uint32_t length) {
    std::vector<std::string> shown = {"00000", "12345", "67890", "99999", "-1234", "7", "", "1 2", "0",
                                      "WWWWWWWWWW", "MMMM", "F", "S", "00187", "88888"};
    for (int first = 1; first < 256; first += int(length)) {
        std::string run;
        for (int byte = first; byte < 256 && run.size() < length; ++byte) run += char(byte);
        shown.push_back(run);
    }
    std::vector<std::vector<char>> buffers;
    for (const std::string& text : shown) {
        std::vector<char> buffer(length + 1, '\0');  // as the host gives it: text_length + 1 bytes
        std::memcpy(buffer.data(), text.data(), std::min<size_t>(text.size(), length));
        buffers.push_back(buffer);
    }
    // A buffer without a terminator, as long as the record shows.
    buffers.emplace_back(length, '8');
    return buffers;
}

TEST(StringBox, PreparedGlyphsDrawWhatCairoDraws) {
    const Record records[] = {
        {"Century Gothic", 400, 45, 19, centred, 5, 0xFFFFFF, 0x000000, 0x7},  // the fuel readout
        {"Arial", 700, 13, 16, centred, 1, 0xFFFFFF, 0x000000, 0x2},           // the speed labels
        {"Century Gothic", 400, 97, 41, centred, 5, 0x30C0FF, 0x202020, 0x1},
        {"Century Gothic", 400, 23, 11, right_bottom, 3, 0x00FF00, 0x000000, 0x1},
        {"Arial", 400, 61, 14, right_bottom, 8, 0x00FFFF, 0x800000, 0x0},
        {"Arial", 700, 30, 33, top_left, 2, 0xFFFFFF, 0x000000, 0x1},
        {"Arial", 0, 200, 24, centred, 12, 0x102030, 0xFFFFFF, 0x0},
        {"A Face Name Of Thirty-Two Bytes!", 400, 40, 20, centred, 4, 0xFFFFFF, 0x000000, 0x1},
    };
    std::vector<Record> all(std::begin(records), std::end(records));
    // The gauges' two faces over a range of box heights: the fitted sizes fall between whole pixels.
    for (const int height : {9, 12, 14, 17, 22, 27, 33, 48}) {
        all.push_back({"Century Gothic", 400, height * 12 / 5, height, centred, 5, 0xFFFFFF, 0x000000, 0x7});
        all.push_back({"Arial", 700, height * 4 / 5, height, centred, 1, 0xFFFFFF, 0x000000, 0x2});
    }
    host::TreePainter::Fonts fonts;
    for (const Record& record : all) {
        SCOPED_TRACE(std::string(record.face) + " " + std::to_string(record.width) + "x" + std::to_string(record.height));
        const ElementString string = string_record(record);
        host::StringCache cache;
        host::prepare_string(cache, string, fonts);
        ASSERT_TRUE(cache.box);
        ASSERT_TRUE(cache.glyphs);
        host::ElementNode node;
        node.element = const_cast<ElementHeader*>(&string.header);
        for (const std::vector<char>& text : texts_for(record.length)) {
            node.text = text;
            host::update_string_box(node, string, cache);
            const auto expected = cairo_box(string, text, cache.glyphs->font, cache.glyphs->ascent, cache.glyphs->descent);
            const auto drawn = painter_box(cache, string);
            ASSERT_EQ(drawn.size(), expected.size());
            EXPECT_EQ(first_difference(drawn, expected, record.width), "") << "text \"" << printable(text) << "\"";
        }
    }
}

// The text colour and the back colour show as soon as they change, the text staying the same.
TEST(StringBox, ColoursChangeWithTheTextHeld) {
    host::TreePainter::Fonts fonts;
    ElementString string = string_record({"Century Gothic", 400, 45, 19, centred, 5, 0xFFFFFF, 0x000000, 0x1});
    host::StringCache cache;
    host::prepare_string(cache, string, fonts);
    host::ElementNode node;
    node.element = &string.header;
    node.text = {'1', '2', '3', '4', '5', '\0'};
    host::update_string_box(node, string, cache);
    string.text_colour = 0x0000FF;
    string.back_colour = 0x00FF00;
    host::update_string_box(node, string, cache);
    EXPECT_EQ(painter_box(cache, string), cairo_box(string, node.text, cache.glyphs->font, cache.glyphs->ascent, cache.glyphs->descent));
}

}  // namespace

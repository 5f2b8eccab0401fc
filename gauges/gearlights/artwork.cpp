// Pictures of the landing gear lights: the panel with all six lamps unlit (green LDG GEAR on
// top, red GEAR UNSAFE below), and for each column one picture with its red lamp lit and one
// with its green lamp lit. A column picture sits at its column's place on the panel and draws
// its lit lamp exactly over the unlit one; the rest of it is see-through.
#include <string>

#include "artwork.h"
#include "draw.h"

namespace {

using namespace artwork;

constexpr double column_width = 74;
constexpr double lamp_x = 3, lamp_width = 68, lamp_height = 70;
constexpr double green_lamp_y = 3, red_lamp_y = 141;

struct Column {
    double x;
    const char* name;
};

constexpr Column left{0, "LEFT"}, nose{77, "NOSE"}, right{154, "RIGHT"};

struct LampLook {
    Rgb lens;
    Rgb legend;
};

constexpr LampLook green_unlit{0x1E3A24, 0x4A6A50}, green_lit{0x50F070, 0x0A3A14};
constexpr LampLook red_unlit{0x461A1A, 0x7A4A4A}, red_lit{0xFF3A30, 0x3A0806};

// A lamp in column coordinates, with a dark frame around its lens.
void draw_lamp(cairo_t* cr, double y, const LampLook& look, const char* name, const char* line2, const char* line3) {
    fill_rounded(cr, lamp_x, y, lamp_width, lamp_height, 4, 0x101010);
    lamp_face(cr, lamp_x + 3, y + 3, lamp_width - 6, lamp_height - 6, look.lens, 0x000000, {name, line2, line3}, size_for_cap(8),
              look.legend);
}

void draw_green(cairo_t* cr, const Column& column, const LampLook& look) {
    draw_lamp(cr, green_lamp_y, look, column.name, "LDG", "GEAR");
}

void draw_red(cairo_t* cr, const Column& column, const LampLook& look) {
    draw_lamp(cr, red_lamp_y, look, column.name, "GEAR", "UNSAFE");
}

void panel(cairo_t* cr, int width, int height) {
    fill_rounded(cr, 0, 0, width, height, 4, 0x4E5256);
    for (const Column* column : {&left, &nose, &right}) {
        cairo_save(cr);
        cairo_translate(cr, column->x, 0);
        draw_green(cr, *column, green_unlit);
        draw_red(cr, *column, red_unlit);
        cairo_restore(cr);
    }
    text_centred(cr, {width / 2.0, 107}, "LANDING GEAR", 12, Font::sans_bold, 0xF0F0F0);
}

template <const Column& column>
void red_lamp_lit(cairo_t* cr, int, int) {
    draw_red(cr, column, red_lit);
}

template <const Column& column>
void green_lamp_lit(cairo_t* cr, int, int) {
    draw_green(cr, column, green_lit);
}

const artwork::Recipe gearlights{"gearlights",
                                 {
                                     {0x1000, 226, 218, panel},
                                     {0x1500, 74, 218, red_lamp_lit<left>},
                                     {0x1503, 74, 218, green_lamp_lit<left>},
                                     {0x1700, 74, 218, red_lamp_lit<nose>},
                                     {0x1703, 74, 218, green_lamp_lit<nose>},
                                     {0x1900, 74, 218, red_lamp_lit<right>},
                                     {0x1903, 74, 218, green_lamp_lit<right>},
                                 }};

}  // namespace

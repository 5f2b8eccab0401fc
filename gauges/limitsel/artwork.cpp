// Pictures of the thrust rating panel: the panel face with six unlit buttons, and each
// button's lamp pictures, off (see-through, so the face's unlit button shows) and lit. Each
// lamp picture is drawn at its icon's place, so a lit button covers its unlit one exactly.
#include <string>
#include <vector>

#include "artwork.h"
#include "draw.h"

namespace {

using namespace artwork;

// The lamp pictures are 44 x 44, but the bottom row sits at y = 56 on a 99-pixel face, so
// every button is drawn one row shorter and its lit picture ends where the face does.
constexpr double button_width = 44, button_height = 43;

struct Button {
    double x;
    double y;
    std::vector<std::string> label;
};

const Button takeoff{2, 1, {"T.O."}};
const Button flex_takeoff{58, 1, {"TO", "FLX"}};
const Button go_around{111, 1, {"GA"}};
const Button max_continuous{1, 56, {"MCT"}};
const Button climb{59, 56, {"CL"}};
const Button cruise{113, 56, {"CR"}};
const Button* const buttons[] = {&takeoff, &flex_takeoff, &go_around, &max_continuous, &climb, &cruise};

struct Look {
    Rgb rim;
    Rgb face;
    Rgb label;
};

constexpr Look unlit{0x2A2C2E, 0x8C9094, 0x2A2A2A};
constexpr Look lit{0x2050C8, 0xC0F4FF, 0x102030};

// One button in the top-left corner of its lamp picture.
void draw_button(cairo_t* cr, const Button& button, const Look& look) {
    fill_rounded(cr, 0.5, 0.5, button_width - 1, button_height - 1, 6, look.rim);
    fill_rounded(cr, 4, 4, button_width - 8, button_height - 8, 4, look.face);
    lines_centred(cr, {button_width / 2, button_height / 2}, button.label, size_for_cap(8), Font::sans_bold, look.label,
                  1.15);
}

void face(cairo_t* cr, int width, int height) {
    fill_rounded(cr, 0, 0, width, height, 3, 0x3C3F42);
    for (const Button* button : buttons) {
        cairo_save(cr);
        cairo_translate(cr, button->x, button->y);
        draw_button(cr, *button, unlit);
        cairo_restore(cr);
    }
}

void lamp_off(cairo_t*, int, int) {}

template <const Button& button>
void lamp_lit(cairo_t* cr, int, int) {
    draw_button(cr, button, lit);
}

const artwork::Recipe limitsel{"limitsel",
                               {
                                   {0xFF, 157, 99, face},
                                   {0x1000, 44, 44, lamp_off},
                                   {0x1003, 44, 44, lamp_lit<takeoff>},
                                   {0x2000, 44, 44, lamp_off},
                                   {0x2003, 44, 44, lamp_lit<go_around>},
                                   {0x3000, 44, 44, lamp_off},
                                   {0x3003, 44, 44, lamp_lit<climb>},
                                   {0x4000, 44, 44, lamp_off},
                                   {0x4003, 44, 44, lamp_lit<cruise>},
                                   {0x5000, 44, 44, lamp_off},
                                   {0x5003, 44, 44, lamp_lit<max_continuous>},
                                   {0x6000, 44, 44, lamp_off},
                                   {0x6003, 44, 44, lamp_lit<flex_takeoff>},
                               }};

}  // namespace

// Pictures of the engine fire panel: the panel face (two handle wells with their 1 and 2
// marks, the AGENT LOW windows, the three push buttons), the fire handles upright, turned to
// 1 and turned to 2, unlit and lit, and the lit AGENT LOW lights. Handle pictures hang at
// x = -34 (left) and x = 205 (right); each handle is drawn where its mouse boxes lie, and it
// turns about a point near its foot so that its top leans towards the chosen mark.
#include <string>
#include <vector>

#include "artwork.h"
#include "draw.h"

namespace {

using namespace artwork;

constexpr double panel_height = 149;
constexpr double left_handle_x = -34, right_handle_x = 205;
// Handle centre lines in gauge coordinates, from the grip and body mouse boxes.
constexpr double left_handle_centre = 47, right_handle_centre = 291;
constexpr double handle_turn = 0.2;  // radians; the grip top moves about 33 pixels
constexpr double handle_pivot_y = 172;

constexpr double agent_x = 135, agent1_y = 10, agent2_y = 41, agent_width = 58, agent_height = 29;
constexpr Rgb agent_lit_lens = 0xFF9A1E, agent_lit_legend = 0x2A1400;
constexpr Rgb agent_unlit_lens = 0x4A3418, agent_unlit_legend = 0x7A6040;
constexpr Rgb panel_grey = 0x555A5E, legend_white = 0xF0F0F0;

struct PushButton {
    double x, y, size;
    std::vector<std::string> label;
};

const PushButton push_buttons[] = {
    {82, 110, 36, {"LOOPS", "A", "TEST"}},
    {149, 111, 35, {"FIRE", "BELL", "OFF"}},
    {215, 106, 36, {"LOOPS", "B", "TEST"}},
};

void draw_well(cairo_t* cr, double centre) {
    fill_rounded(cr, centre - 26, 2, 52, panel_height - 4, 8, 0x26282A, 0x1A1A1A, 1);
    text_centred(cr, {centre - 32, 34}, "1", 14, Font::sans_bold, legend_white);
    text_centred(cr, {centre + 32, 34}, "2", 14, Font::sans_bold, legend_white);
}

void draw_agent(cairo_t* cr, double y, const char* bottle, Rgb lens, Rgb legend) {
    lamp_face(cr, agent_x, y, agent_width, agent_height, lens, 0x101010, {std::string("AGENT ") + bottle, "LOW"}, 9,
              legend);
}

void draw_push_button(cairo_t* cr, const PushButton& button) {
    fill_rounded(cr, button.x, button.y, button.size, button.size, 5, 0x1C1C1C);
    fill_rounded(cr, button.x + 2.5, button.y + 2.5, button.size - 5, button.size - 5, 4, 0x3A3D40, 0x707478, 1);
    lines_centred(cr, {button.x + button.size / 2, button.y + button.size / 2}, button.label, 7, Font::sans_bold,
                  legend_white, 1.25);
}

void face(cairo_t* cr, int width, int height) {
    fill_rounded(cr, 0, 0, width, height, 4, panel_grey);
    draw_well(cr, left_handle_centre);
    draw_well(cr, right_handle_centre);
    draw_agent(cr, agent1_y, "1", agent_unlit_lens, agent_unlit_legend);
    draw_agent(cr, agent2_y, "2", agent_unlit_lens, agent_unlit_legend);
    for (const PushButton& button : push_buttons) draw_push_button(cr, button);
    text_centred(cr, {agent_x + agent_width / 2, 84}, "ENG FIRE", 9, Font::sans_bold, legend_white);
}

template <double agent_y, char bottle>
void agent_lit(cairo_t* cr, int, int) {
    const char name[] = {bottle, '\0'};
    cairo_translate(cr, -agent_x, -agent_y);
    draw_agent(cr, agent_y, name, agent_lit_lens, agent_lit_legend);
}

// Handle positions, in the order of the icon's pictures.
enum class Turn { upright, to_1, to_2 };

struct HandleLook {
    Rgb body;
    Rgb stripe;
    Rgb grip;
};

constexpr HandleLook unlit_handle{0x7A1010, 0xE8E8E8, 0x5A0C0C};
constexpr HandleLook lit_handle{0xFF2A1E, 0xFFFFFF, 0xE01A10};

// The handle in its own picture: grip on top, striped body below, upright along `centre`.
void draw_handle_shape(cairo_t* cr, double centre, const HandleLook& look, const char* engine) {
    constexpr double body_top = 18, body_bottom = 182, body_half = 18;
    rounded_rect(cr, centre - body_half, body_top, 2 * body_half, body_bottom - body_top, 7);
    set_colour(cr, look.body);
    cairo_fill_preserve(cr);
    cairo_save(cr);
    cairo_clip(cr);
    for (double y = body_top + 34; y < body_bottom + 40; y += 16) {
        cairo_move_to(cr, centre - body_half, y);
        cairo_line_to(cr, centre + body_half, y - 22);
    }
    set_colour(cr, look.stripe);
    cairo_set_line_width(cr, 4.5);
    cairo_stroke(cr);
    cairo_restore(cr);
    rounded_rect(cr, centre - body_half, body_top, 2 * body_half, body_bottom - body_top, 7);
    set_colour(cr, 0x200404);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);

    fill_rounded(cr, centre - 21, 4, 42, 24, 8, look.grip, 0x200404, 1.2);
    lines_centred(cr, {centre, 16}, {engine, "FIRE"}, 8, Font::sans_bold, legend_white, 1.1);
}

void draw_handle(cairo_t* cr, double picture_x, double gauge_centre, Turn turn, const HandleLook& look,
                 const char* engine) {
    const double centre = gauge_centre - picture_x;
    const double angle = turn == Turn::to_1 ? -handle_turn : turn == Turn::to_2 ? handle_turn : 0.0;
    cairo_translate(cr, centre, handle_pivot_y);
    cairo_rotate(cr, angle);
    cairo_translate(cr, -centre, -handle_pivot_y);
    draw_handle_shape(cr, centre, look, engine);
}

template <bool left, Turn turn, bool lit>
void handle(cairo_t* cr, int, int) {
    draw_handle(cr, left ? left_handle_x : right_handle_x, left ? left_handle_centre : right_handle_centre, turn,
                lit ? lit_handle : unlit_handle, left ? "L ENG" : "R ENG");
}

const artwork::Recipe extinguisher{"extinguisher",
                                   {
                                       {0xFF, 333, 149, face},
                                       {0x1000, 163, 206, handle<true, Turn::upright, false>},
                                       {0x1003, 163, 206, handle<true, Turn::to_1, true>},
                                       {0x1006, 163, 206, handle<true, Turn::to_2, true>},
                                       {0x1009, 163, 206, handle<true, Turn::upright, true>},
                                       {0x1100, 163, 206, handle<false, Turn::upright, false>},
                                       {0x1103, 163, 206, handle<false, Turn::to_1, true>},
                                       {0x1106, 163, 206, handle<false, Turn::to_2, true>},
                                       {0x1109, 163, 206, handle<false, Turn::upright, true>},
                                       {0x1200, 58, 29, agent_lit<agent1_y, '1'>},
                                       {0x1210, 58, 29, agent_lit<agent2_y, '2'>},
                                   }};

}  // namespace

// Pictures of the engine fire panel: the panel face (two handle wells with their 1 and 2
// marks, the AGENT LOW windows, the three push buttons), the fire handles upright, turned to
// 1 and turned to 2, unlit and lit, and the lit AGENT LOW lights.
//
// Handle pictures hang at x = -34 (left) and x = 205 (right) and are taller than the 149-pixel
// panel, so each handle is drawn whole inside the panel, in its well where its mouse boxes
// lie: a pull loop on top (the reset box covers its upper rim) and a striped shaft with the
// engine's placard below. Turning twists the loop about its own centre towards the chosen
// mark; the shaft stays in the well, and the turned loop keeps clear of the marks and the
// panel's edges.
#include <cmath>
#include <string>
#include <vector>

#include "artwork.h"
#include "draw.h"

namespace {

using namespace artwork;

constexpr double panel_width = 333, panel_height = 149;
constexpr double left_handle_x = -34, right_handle_x = 205;
// Handle centre lines in gauge coordinates, from the grip and body mouse boxes.
constexpr double left_handle_centre = 47, right_handle_centre = 291;

// The handle, in gauge rows and about its centre line.
constexpr double loop_top = 4, loop_bottom = 50, loop_half = 19, loop_radius = 11;
constexpr double opening_top = 15, opening_bottom = 39, opening_half = 11;
constexpr double shaft_top = 46, shaft_bottom = 145, shaft_half = 16;
constexpr double placard_top = 55, placard_bottom = 97;
constexpr double handle_turn = 25 * M_PI / 180;  // the loop's twist towards a mark

// The 1 and 2 marks beside each well, clear of the twisted loop's corners.
constexpr double mark_offset = 35, mark_y = 36;

constexpr double agent_x = 135, agent1_y = 10, agent2_y = 41, agent_width = 58, agent_height = 29;
constexpr Rgb agent_lit_lens = 0xFF9A1E, agent_lit_legend = 0x2A1400;
constexpr Rgb agent_unlit_lens = 0x3A2A16, agent_unlit_legend = 0x8A7050;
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
    fill_rounded(cr, centre - 26, 2, 52, panel_height - 4, 8, 0x202224, 0x121212, 1);
    text_centred(cr, {centre - mark_offset, mark_y}, "1", size_for_cap(11), Font::sans_bold, legend_white);
    text_centred(cr, {centre + mark_offset, mark_y}, "2", size_for_cap(11), Font::sans_bold, legend_white);
}

void draw_agent(cairo_t* cr, double y, const char* bottle, Rgb lens, Rgb legend) {
    fill_rounded(cr, agent_x + 0.5, y + 0.5, agent_width - 1, agent_height - 1, 2.5, lens, 0x101010, 1.0);
    lines_centred(cr, {agent_x + agent_width / 2, y + agent_height / 2}, {std::string("AGENT ") + bottle, "LOW"},
                  size_for_cap(8), Font::narrow_bold, legend, 1.0);
}

void draw_push_button(cairo_t* cr, const PushButton& button) {
    fill_rounded(cr, button.x, button.y, button.size, button.size, 5, 0x1C1C1C);
    fill_rounded(cr, button.x + 1.5, button.y + 1.5, button.size - 3, button.size - 3, 4, 0x3A3D40, 0x707478, 1);
    lines_centred(cr, {button.x + button.size / 2, button.y + button.size / 2}, button.label, size_for_cap(8),
                  Font::narrow_bold, legend_white, 0.92);
}

void face(cairo_t* cr, int width, int height) {
    fill_rounded(cr, 0, 0, width, height, 4, panel_grey);
    draw_well(cr, left_handle_centre);
    draw_well(cr, right_handle_centre);
    draw_agent(cr, agent1_y, "1", agent_unlit_lens, agent_unlit_legend);
    draw_agent(cr, agent2_y, "2", agent_unlit_lens, agent_unlit_legend);
    for (const PushButton& button : push_buttons) draw_push_button(cr, button);
    text_centred(cr, {agent_x + agent_width / 2, 88}, "ENG FIRE", size_for_cap(8), Font::sans_bold, legend_white);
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
    Rgb rim;
    Rgb highlight;
};

constexpr HandleLook unlit_handle{0x6E0E0E, 0xC8C8C8, 0x1E0404, 0x9A2A2A};
constexpr HandleLook lit_handle{0xFF2A1E, 0xFFFFFF, 0x5A0804, 0xFFA090};

// The striped shaft with the engine's placard, upright in the well.
void draw_shaft(cairo_t* cr, double centre, const HandleLook& look, const char* engine) {
    rounded_rect(cr, centre - shaft_half, shaft_top, 2 * shaft_half, shaft_bottom - shaft_top, 5);
    set_colour(cr, look.body);
    cairo_fill_preserve(cr);
    cairo_save(cr);
    cairo_clip(cr);
    for (double y = placard_bottom + 14; y < shaft_bottom + 30; y += 14) {
        cairo_move_to(cr, centre - shaft_half, y);
        cairo_line_to(cr, centre + shaft_half, y - 18);
    }
    set_colour(cr, look.stripe);
    cairo_set_line_width(cr, 4);
    cairo_stroke(cr);
    cairo_restore(cr);
    rounded_rect(cr, centre - shaft_half, shaft_top, 2 * shaft_half, shaft_bottom - shaft_top, 5);
    set_colour(cr, look.rim);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);

    fill_rounded(cr, centre - shaft_half + 2.5, placard_top, 2 * shaft_half - 5, placard_bottom - placard_top, 2,
                 look.rim, look.stripe, 1);
    text_centred(cr, {centre, placard_top + 11}, engine, size_for_cap(12), Font::sans_bold, legend_white);
    lines_centred(cr, {centre, placard_top + 30}, {"ENG", "FIRE"}, size_for_cap(7.5), Font::narrow_bold, legend_white,
                  0.95);
}

// The pull loop: a rounded frame around a finger opening, lit from above.
void draw_loop(cairo_t* cr, double centre, const HandleLook& look) {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    rounded_rect(cr, centre - loop_half, loop_top, 2 * loop_half, loop_bottom - loop_top, loop_radius);
    rounded_rect(cr, centre - opening_half, opening_top, 2 * opening_half, opening_bottom - opening_top, 6);
    set_colour(cr, look.body);
    cairo_fill_preserve(cr);
    set_colour(cr, look.rim);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // A light edge along the top of the frame and a shadow inside the opening's top.
    cairo_move_to(cr, centre - loop_half + loop_radius, loop_top + 2);
    cairo_line_to(cr, centre + loop_half - loop_radius, loop_top + 2);
    set_colour(cr, look.highlight);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    cairo_move_to(cr, centre - opening_half + 5, opening_top + 1.5);
    cairo_line_to(cr, centre + opening_half - 5, opening_top + 1.5);
    set_colour(cr, look.rim);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
}

void draw_handle(cairo_t* cr, double picture_x, double gauge_centre, Turn turn, const HandleLook& look,
                 const char* engine) {
    const double centre = gauge_centre - picture_x;
    draw_shaft(cr, centre, look, engine);
    const double angle = turn == Turn::to_1 ? -handle_turn : turn == Turn::to_2 ? handle_turn : 0.0;
    const double loop_middle = (loop_top + loop_bottom) / 2;
    cairo_save(cr);
    cairo_translate(cr, centre, loop_middle);
    cairo_rotate(cr, angle);
    cairo_translate(cr, -centre, -loop_middle);
    draw_loop(cr, centre, look);
    cairo_restore(cr);
}

template <bool left, Turn turn, bool lit>
void handle(cairo_t* cr, int, int) {
    draw_handle(cr, left ? left_handle_x : right_handle_x, left ? left_handle_centre : right_handle_centre, turn,
                lit ? lit_handle : unlit_handle, left ? "L" : "R");
}

static_assert(right_handle_centre + mark_offset + 6 < panel_width, "the right 2 mark stays on the panel");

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

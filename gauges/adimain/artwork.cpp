// Pictures of the main attitude director indicator.
//
// Layout on the 302 x 302 face: the sphere's window mask sits at (23, 25); its round window
// is centred on the bank pointer's pivot (151, 145) and the bank marks ring it at the radius
// the pointer's tip rides on (97 pixels). The sphere picture has its horizon on its centre
// row for pitch 0 and a pitch ladder at 1.9 pixels per degree, the distance the sphere slider
// moves it per degree. The aircraft symbol and the rising runway are 192 pixels wide but
// placed at x = 78, so both are drawn centred on their picture's x = 73, the face's centre
// line x = 151.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "artwork.h"
#include "draw.h"

namespace {

using namespace artwork;

constexpr double face_centre_x = 151;
constexpr Point bank_pivot{151, 145};
constexpr Point mask_position{23, 25};
constexpr Point window_centre{bank_pivot.x - mask_position.x, bank_pivot.y - mask_position.y};
constexpr double window_radius = 96;
constexpr double pointer_tip_radius = 97;

constexpr double sphere_size = 256;
constexpr double pixels_per_degree = 1.9;
constexpr double symbol_centre_x = face_centre_x - 78;  // in the 192-wide pictures

constexpr Rgb white = 0xF4F4F4, orange = 0xFF8C10, flag_red = 0xD81818, amber = 0xFFB020;
constexpr Rgb sky = 0x3C8CD8, ground = 0x7A4A22;

// --- Instrument face ---------------------------------------------------------------------

struct Annunciator {
    double x, y;
    const char* caption;
};

constexpr Annunciator go_around{18, 11, "GA"}, decision_height{237, 11, "DH"};
constexpr double annunciator_width = 42, annunciator_height = 37;

void draw_annunciator(cairo_t* cr, double x, double y, const char* caption, Rgb lens, Rgb letters) {
    fill_rounded(cr, x + 0.5, y + 0.5, annunciator_width - 1, annunciator_height - 1, 4, lens, 0x3A3A3A, 1);
    text_centred(cr, {x + annunciator_width / 2, y + annunciator_height / 2}, caption, 18, Font::sans_bold, letters);
}

void dot(cairo_t* cr, Point centre, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, centre.x, centre.y, radius, 0, 2 * M_PI);
}

// Deviation scales beside the moving pointers: speed (ring centre y 154.5, 19.9 pixels a
// dot), glideslope (pointer centre y 158, 0.45 pixels a unit) and localizer (pointer centre
// x 153.5, 0.4 pixels a unit).
void draw_deviation_scales(cairo_t* cr) {
    for (int i = -2; i <= 2; ++i) {
        if (i != 0) {
            dot(cr, {33.5, 154.5 + 19.9 * i}, 3);
            dot(cr, {263, 158 + 22.5 * i}, 3);
            dot(cr, {153.5 + 20.0 * i, 254}, 3);
        }
    }
    set_colour(cr, white);
    cairo_fill(cr);
    cairo_set_line_width(cr, 2);
    for (auto [x0, y0, x1, y1] : {std::array{24.0, 154.5, 43.0, 154.5}, std::array{256.0, 158.0, 270.0, 158.0},
                                  std::array{153.5, 247.0, 153.5, 261.0}}) {
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
    }
    cairo_stroke(cr);
}

void face(cairo_t* cr, int width, int height) {
    fill_rounded(cr, 0, 0, width, height, 16, 0x2A2C2E);
    fill_rounded(cr, 5, 5, width - 10, height - 10, 12, 0x000000);
    for (const Annunciator* a : {&go_around, &decision_height})
        draw_annunciator(cr, a->x, a->y, a->caption, 0x141414, 0x5A5040);
    draw_deviation_scales(cr);
    text_centred(cr, {275, 226}, "PITCH", 7, Font::sans_bold, white);
    for (Point corner : {Point{12, 12}, Point{290, 12}, Point{12, 290}, Point{290, 290}}) screw(cr, corner, 4);
}

template <const Annunciator& a>
void annunciator_lit(cairo_t* cr, int, int) {
    draw_annunciator(cr, 0, 0, a.caption, 0x302008, amber);
}

// --- Sphere and its window ---------------------------------------------------------------

void draw_ladder_line(cairo_t* cr, int degrees) {
    const double y = sphere_size / 2 - degrees * pixels_per_degree;
    const bool tens = degrees % 10 == 0;
    const double half = tens ? 26 : 10;
    cairo_move_to(cr, sphere_size / 2 - half, y);
    cairo_line_to(cr, sphere_size / 2 + half, y);
    set_colour(cr, white);
    cairo_set_line_width(cr, tens ? 2 : 1.5);
    cairo_stroke(cr);
    if (!tens) return;
    const std::string number = std::to_string(std::abs(degrees));
    text_centred(cr, {sphere_size / 2 - half - 12, y}, number, 11, Font::sans_bold, white);
    text_centred(cr, {sphere_size / 2 + half + 12, y}, number, 11, Font::sans_bold, white);
}

void sphere(cairo_t* cr, int width, int height) {
    cairo_rectangle(cr, 0, 0, width, height / 2.0);
    set_colour(cr, sky);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, height / 2.0, width, height / 2.0);
    set_colour(cr, ground);
    cairo_fill(cr);
    cairo_move_to(cr, 0, height / 2.0);
    cairo_line_to(cr, width, height / 2.0);
    set_colour(cr, white);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    for (int degrees = -40; degrees <= 40; degrees += 5)
        if (degrees != 0) draw_ladder_line(cr, degrees);
}

void sphere_mask(cairo_t* cr, int, int) {
    cairo_arc(cr, window_centre.x, window_centre.y, window_radius, 0, 2 * M_PI);
    set_colour(cr, 0x000000);
    cairo_fill(cr);
    // Bank marks: 10, 20 and 30 degrees short, 45 shorter, 60 long, and a triangle at 0.
    for (int bank : {10, 20, 30, 45, 60}) {
        const double length = bank == 60 || bank == 30 ? 14 : bank == 45 ? 7 : 10;
        for (int sign : {-1, 1}) {
            const double angle = -M_PI / 2 + sign * bank * M_PI / 180;
            radial_tick(cr, window_centre, angle, pointer_tip_radius + 1, pointer_tip_radius + 1 + length, 2.5, white);
        }
    }
    const double top = window_centre.y - pointer_tip_radius - 1;
    cairo_move_to(cr, window_centre.x, top);
    cairo_line_to(cr, window_centre.x - 7, top - 11);
    cairo_line_to(cr, window_centre.x + 7, top - 11);
    cairo_close_path(cr);
    set_colour(cr, white);
    cairo_fill(cr);
}

// --- Pointers, bars and symbols ----------------------------------------------------------

// A small white triangle pointing up, its axis on the needle's offset x (7).
void bank_pointer(cairo_t* cr, int, int) {
    cairo_move_to(cr, 7, 0.5);
    cairo_line_to(cr, 11, 20.5);
    cairo_line_to(cr, 3, 20.5);
    cairo_close_path(cr);
    set_colour(cr, white);
    cairo_fill(cr);
}

void command_bar(cairo_t* cr, int width, int height) {
    fill_rounded(cr, 0.5, 0.5, width - 1, height - 1, std::min(width, height) / 2.0 - 0.5, orange, 0x000000, 1);
}

// Wing bars level with the horizon row (y 3, face y 154) with inner drops, and a centre dot.
void aircraft_symbol(cairo_t* cr, int, int) {
    for (int side : {-1, 1}) {
        const double inner = symbol_centre_x + side * 18, outer = symbol_centre_x + side * 66;
        cairo_move_to(cr, outer, 0.5);
        cairo_line_to(cr, inner, 0.5);
        cairo_line_to(cr, inner, 18);
        cairo_line_to(cr, inner - side * 6, 18);
        cairo_line_to(cr, inner - side * 6, 6.5);
        cairo_line_to(cr, outer, 6.5);
        cairo_close_path(cr);
    }
    dot(cr, {symbol_centre_x, 3.5}, 3.5);
    set_colour(cr, 0xFFD020);
    cairo_fill_preserve(cr);
    set_colour(cr, 0x000000);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// A red-and-white striped bar on a grey stem.
void rising_runway(cairo_t* cr, int, int) {
    cairo_rectangle(cr, symbol_centre_x - 4, 5, 8, 6);
    set_colour(cr, 0x909090);
    cairo_fill(cr);
    for (int stripe = 0; stripe < 8; ++stripe) {
        cairo_rectangle(cr, symbol_centre_x - 32 + stripe * 8, 0, 8, 5);
        set_colour(cr, stripe % 2 ? white : 0xE02020);
        cairo_fill(cr);
    }
}

void warning_flag(cairo_t* cr, int width, int height, const char* letters) {
    fill_rounded(cr, 0.5, 0.5, width - 1, height - 1, 3, flag_red, 0x000000, 1);
    text_centred(cr, {width / 2.0, height / 2.0}, letters, height > 32 ? 22 : 18, Font::sans_bold, white);
}

void att_flag(cairo_t* cr, int width, int height) { warning_flag(cr, width, height, "ATT"); }
void spd_flag(cairo_t* cr, int width, int height) { warning_flag(cr, width, height, "SPD"); }
void fd_flag(cairo_t* cr, int width, int height) { warning_flag(cr, width, height, "FD"); }

void test_button(cairo_t* cr, int width, int height) {
    const Point centre{width / 2.0, height / 2.0};
    shaded_disc(cr, centre, 18.5, 0x6A6A6A, 0x1A1A1A);
    shaded_disc(cr, centre, 14, 0x9A9A9A, 0x404040);
    text_centred(cr, centre, "TEST", 8, Font::sans_bold, white);
}

// A knurled round knob with a white index line pointing up.
void pitch_knob(cairo_t* cr, int width, int height) {
    const Point centre{width / 2.0, height / 2.0};
    for (int tooth = 0; tooth < 36; ++tooth) {
        const Point p = polar(centre, tooth * M_PI / 18, 23.5);
        dot(cr, p, 1.5);
    }
    set_colour(cr, 0x303030);
    cairo_fill(cr);
    shaded_disc(cr, centre, 23, 0x707070, 0x181818);
    radial_tick(cr, centre, -M_PI / 2, 6, 21, 3, white);
}

// Triangle pointing left, tip at the picture's left edge.
void glideslope_pointer(cairo_t* cr, int width, int height) {
    cairo_move_to(cr, 0.5, height / 2.0);
    cairo_line_to(cr, width - 1, 1);
    cairo_line_to(cr, width - 1, height - 1.0);
    cairo_close_path(cr);
    set_colour(cr, 0xE040E0);
    cairo_fill(cr);
}

// Chevron pointing up.
void localizer_pointer(cairo_t* cr, int width, int height) {
    cairo_move_to(cr, width / 2.0, 0.5);
    cairo_line_to(cr, width - 0.5, height - 0.5);
    cairo_line_to(cr, width / 2.0, height - 6.0);
    cairo_line_to(cr, 0.5, height - 0.5);
    cairo_close_path(cr);
    set_colour(cr, 0xE040E0);
    cairo_fill(cr);
}

void speed_pointer(cairo_t* cr, int width, int height) {
    cairo_save(cr);
    cairo_translate(cr, width / 2.0, height / 2.0);
    cairo_scale(cr, (width - 4) / 2.0, (height - 4) / 2.0);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    set_colour(cr, orange);
    cairo_set_line_width(cr, 3.5);
    cairo_stroke(cr);
}

void ball(cairo_t* cr, int width, int height) {
    shaded_disc(cr, {width / 2.0, height / 2.0}, 7, 0x5A5A5A, 0x000000);
}

void ball_mask(cairo_t* cr, int, int) {
    set_colour(cr, 0x000000);
    cairo_paint(cr);
}

// A glass tube with two lines marking the centre, one ball width apart.
void inclinometer_tube(cairo_t* cr, int width, int height) {
    fill_rounded(cr, 0.5, 0.5, width - 1, height - 1, height / 2.0 - 0.5, 0xE4E4D8, 0x404040, 1);
    for (double x : {width / 2.0 - 9, width / 2.0 + 9}) {
        cairo_move_to(cr, x, 2);
        cairo_line_to(cr, x, height - 2.0);
    }
    set_colour(cr, 0x000000);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}

const artwork::Recipe adimain{"adimain",
                              {
                                  {0x1000, 302, 302, face},
                                  {0x1200, 11, 21, bank_pointer},
                                  {0x1500, 7, 130, command_bar},
                                  {0x2000, 256, 256, sphere},
                                  {0x2003, 256, 256, sphere_mask},
                                  {0x3500, 192, 35, aircraft_symbol},
                                  {0x4000, 78, 41, att_flag},
                                  {0x4500, 192, 11, rising_runway},
                                  {0x5000, 160, 7, command_bar},
                                  {0x5500, 39, 38, test_button},
                                  {0x5600, 50, 50, pitch_knob},
                                  {0x5700, 20, 14, glideslope_pointer},
                                  {0x5800, 17, 18, localizer_pointer},
                                  {0x5803, 31, 21, speed_pointer},
                                  {0x5900, 42, 37, annunciator_lit<go_around>},
                                  {0x6000, 42, 37, annunciator_lit<decision_height>},
                                  {0x6100, 15, 19, ball},
                                  {0x6103, 85, 25, ball_mask},
                                  {0x6200, 85, 25, inclinometer_tube},
                                  {0x6300, 78, 41, spd_flag},
                                  {0x6350, 78, 29, fd_flag},
                              }};

}  // namespace

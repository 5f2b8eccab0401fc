// Pictures of the main attitude director indicator.
//
// Layout on the 302 x 302 face: the sphere's window mask sits at (23, 25); its round window
// is centred on the bank pointer's pivot (151, 145) and the bank marks ring it at the radius
// the pointer's tip rides on (97 pixels). The sphere picture has its horizon on its centre
// row for pitch 0 and a pitch ladder at 1.9 pixels per degree, the distance the sphere slider
// moves it per degree. The aircraft symbol and the rising runway are 192 pixels wide but
// placed at x = 78, so both are drawn centred on their picture's x = 73, the face's centre
// line x = 151.
//
// What moves over what: the pitch command bar lies on the symbol's rows 0 to 7 at a level
// command, so the wings hang below it; the roll command bar travels up to about 42 pixels
// either side of the centre line, so the ladder's numbers stand beyond that.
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
    text_centred(cr, {275, 226}, "PITCH", size_for_cap(8), Font::narrow_bold, white);
    for (Point corner : {Point{12, 12}, Point{290, 12}, Point{12, 290}, Point{290, 290}}) screw(cr, corner, 4);
}

template <const Annunciator& a>
void annunciator_lit(cairo_t* cr, int, int) {
    draw_annunciator(cr, 0, 0, a.caption, 0x302008, amber);
}

// --- Sphere and its window ---------------------------------------------------------------

// Half the width of a ten-degree line, and where its numbers stand: beyond the roll bar's
// reach (2 x 20 pixels of travel plus its half width) at wings level.
constexpr double tens_half_width = 30;
constexpr double ladder_number_offset = 52;

void draw_ladder_line(cairo_t* cr, int degrees) {
    const double y = sphere_size / 2 - degrees * pixels_per_degree;
    const bool tens = degrees % 10 == 0;
    const double half = tens ? tens_half_width : 10;
    cairo_move_to(cr, sphere_size / 2 - half, y);
    cairo_line_to(cr, sphere_size / 2 + half, y);
    set_colour(cr, white);
    cairo_set_line_width(cr, tens ? 2 : 1.5);
    cairo_stroke(cr);
    if (!tens) return;
    const std::string number = std::to_string(std::abs(degrees));
    for (double side : {-1.0, 1.0})
        text_centred(cr, {sphere_size / 2 + side * ladder_number_offset, y}, number, size_for_cap(8), Font::sans_bold,
                     white);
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

// Wing bars from the horizon row (y 2, face y 153) down to y 14 with inner drops to y 27, and
// a centre square: a level pitch bar (rows 0 to 7) crosses their tops and the rest shows.
void aircraft_symbol(cairo_t* cr, int, int) {
    constexpr double top = 2.5, wing_bottom = 14.5, drop_bottom = 27.5;
    for (int side : {-1, 1}) {
        const double inner = symbol_centre_x + side * 20, outer = symbol_centre_x + side * 70;
        cairo_move_to(cr, outer, top);
        cairo_line_to(cr, inner, top);
        cairo_line_to(cr, inner, drop_bottom);
        cairo_line_to(cr, inner + side * 8, drop_bottom);
        cairo_line_to(cr, inner + side * 8, wing_bottom);
        cairo_line_to(cr, outer, wing_bottom);
        cairo_close_path(cr);
    }
    cairo_rectangle(cr, symbol_centre_x - 5, top, 10, wing_bottom - top);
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
    text_centred(cr, centre, "TEST", size_for_cap(7.5), Font::narrow_bold, white);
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

// The ball's picture hangs from face y 284 at a level tube (its y value holds it there) and
// its centre is at face x 154.5 at zero slip; the tube's glass is drawn around that point.
constexpr double ball_radius = 6.5;
constexpr Point ball_centre{7.5, 7.0};  // in the ball picture

void ball(cairo_t* cr, int, int) {
    shaded_disc(cr, ball_centre, ball_radius, 0x606060, 0x080808);
}

void ball_mask(cairo_t* cr, int, int) {
    set_colour(cr, 0x000000);
    cairo_paint(cr);
}

// A glass tube in a dark housing; the glass is centred on the ball at zero slip (tube x 47.5,
// face x 154.5) and holds the ball's rows (face y 284 to 298), with two lines marking the
// centre one ball width apart. The tube's picture sits at (107, 273), the ball's window at
// (112, 282).
void inclinometer_tube(cairo_t* cr, int width, int height) {
    constexpr double centre_x = 154.5 - 107, glass_top = 283.5 - 273, glass_bottom = 298.5 - 273;
    constexpr double glass_half = 37.5;
    fill_rounded(cr, 0.5, 2.5, width - 1, height - 2.5, 4, 0x2A2C2E, 0x111111, 1);
    fill_rounded(cr, centre_x - glass_half, glass_top, 2 * glass_half, glass_bottom - glass_top, 7, 0xE8E6DA);
    for (double x : {centre_x - ball_radius - 2, centre_x + ball_radius + 2}) {
        cairo_move_to(cr, x, glass_top);
        cairo_line_to(cr, x, glass_bottom);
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

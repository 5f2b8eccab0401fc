// Main attitude director indicator: an attitude sphere that drifts away when the instrument
// loses power and runs a self-test from its push-button, a bank pointer, flight-director
// pitch and roll command bars driven by the mode other gauges write into FD_XBAR, the GA and
// DH annunciators, a fast/slow speed pointer, localizer and glideslope pointers, a rising
// runway and an inclinometer.
//
// State is kept in 32-bit floats and the arithmetic uses 64-bit constants, so values are
// rounded exactly where they are stored (41 presses of the knob leave exactly 8).
// One file, as each module is: one instrument, whose many elements share its records and state.
#include <cstdio>
#include <cstring>
#include <limits>

#include "gauge.h"

namespace {

// Narrowing an outside double into 32-bit state relies on IEEE rounding: values beyond the
// float range become infinities and NaN stays NaN, never undefined.
static_assert(std::numeric_limits<float>::is_iec559);

struct Adi : GaugeHooks {
    static GaugeHeader header;
    static MouseRect mouse_rects[];
    static void installed_elements();
    static void installed();
    static void initialized();
    static void updated();
    static void killed();
};

// ---- Constants ----

constexpr double power_threshold = 10.0;   // a source below this is dead, above it live
constexpr double drift_step = 5.0;         // a drift count n shows n / 5 degrees
constexpr float pitch_drift_limit = 43.0f; // pitch count stops at 44 (8.8 degrees)
constexpr float roll_drift_limit = 720.0f; // roll counts stop at 721 (144.2 degrees)
constexpr float pitch_recovery = 1.0f;
constexpr float roll_recovery = 10.0f;
constexpr double sphere_pitch_limit = 43.0;

constexpr int32_t test_length = 30;        // update cycles of one self-test
constexpr double test_roll_step = 2.0;
constexpr double test_pitch_step = 0.25;

constexpr double knob_step = 0.2;
constexpr float knob_limit = 8.0f;

constexpr double command_gain = -10.0;      // pitch bar units per degree of pitch error
constexpr double command_limit = 100.0;
constexpr double go_around_pitch = 16.0;    // the go-around attitude, degrees nose up
constexpr double glideslope_capture = 45.0; // glideslope deviation steered proportionally
constexpr double glideslope_range = 100.0;
constexpr double glideslope_divisor = 5.0;
constexpr uint8_t glideslope_allowed_bit = 0x80;

constexpr float full_circle = 360.0f;
constexpr double half_circle = 180.0;
constexpr double localizer_capture = 10.0;  // deviation steered to a heading off the course
constexpr double localizer_range = 100.0;
constexpr double localizer_fly_right = 10.0;
constexpr double localizer_fly_left = 100.0;
constexpr float heading_error_limit = 20.0f;
constexpr float roll_limit = 20.0f;
constexpr float roll_slew = 1.0f;

constexpr double speed_peg_band = 10.0;
constexpr float speed_peg = 20.0f;
constexpr float speed_slew = 0.5f;

constexpr double ground_units = 256.0;      // ground elevation in 1/256 metre
constexpr double feet_per_metre = 3.28084;
constexpr float runway_shown_below = 200.0f; // feet

constexpr double shown = 0.0;   // an icon's only picture
constexpr double none = -1.0;   // an icon showing no picture

// Flight-director modes (FD_XBAR) and decision-height light states (ADI_DH).
enum : uint32_t { mode_off = 0, mode_attitude = 1, mode_approach = 2, mode_go_around = 4 };
enum : int32_t { dh_off = 0, dh_steady = 1, dh_flashing = 2 };

// ---- Variables ----

// Simulator variables, in the order they are bound and refreshed.
ModuleVar power_source_1 = {.token = 0x87};
ModuleVar power_source_2 = {.token = 0xaa};
ModuleVar localizer_signal = {.token = 0x2b};   // localizer pointer shown while not 0
ModuleVar glideslope_signal = {.token = 0x2c};  // glideslope pointer shown while not 0
ModuleVar altitude = {.token = 0x49};           // metres
ModuleVar ground_elevation = {.token = 0x02};   // 1/256 metre
ModuleVar airspeed = {.token = 0x3d};
ModuleVar reference_speed = {.token = 0x74};
ModuleVar heading = {.token = 0x51};
ModuleVar selected_heading = {.token = 0x6b};
ModuleVar bank = {.token = 0x50};
ModuleVar pitch = {.token = 0x4d};
ModuleVar vertical_speed = {.token = 0x41};     // only its sign is used
ModuleVar localizer_deviation = {.token = 0x28};
ModuleVar course = {.token = 0x2d};
ModuleVar glideslope_deviation = {.token = 0x29};
ModuleVar approach_allowed = {.token = 0x31};   // approach steering while above 0
ModuleVar approach_flags = {.token = 0x2e};     // bit 0x80 of the lowest byte allows glideslope steering

ModuleVar* const simulator_variables[] = {
    &power_source_1, &power_source_2, &localizer_signal, &glideslope_signal, &altitude,
    &ground_elevation, &airspeed, &reference_speed, &heading, &selected_heading, &bank, &pitch,
    &vertical_speed, &localizer_deviation, &course, &glideslope_deviation, &approach_allowed,
    &approach_flags,
};

// Named variables: registered here, written only by other gauges.
uint32_t fd_xbar = 0;    // FD_XBAR, flight-director mode
int32_t adi_dh = 0;      // ADI_DH, decision-height light
double fd_trim = 0.0;    // FD_TRIM, pitch offset of the attitude command, degrees

// Sphere, bank pointer and self-test.
float pitch_offset = 0.0f;
float test_roll = 0.0f;
float test_pitch = 0.0f;
int32_t test_ticks = 0;
float sphere_pitch_drift = 0.0f;
float sphere_roll_drift = 0.0f;
float bank_pointer_drift = 0.0f;

// Flight director and annunciators.
float pitch_command = 0.0f;
float current_heading = 0.0f;
float desired_heading = 0.0f;
float heading_error = 0.0f;
float roll_target = 0.0f;
float roll_command = 0.0f;
float ga_light_state = 0.0f;
float dh_light_state = 0.0f;
int32_t dh_flash_phase = 0;

// Speed and height.
float speed_error = 0.0f;
float speed_deviation = 0.0f;
float radio_height = 0.0f;

double GAUGE_CALL channel_value(ModuleVar*);
double GAUGE_CALL constant_zero_value(ModuleVar*);
double GAUGE_CALL constant_one_value(ModuleVar*);
double GAUGE_CALL dh_light_value(ModuleVar*);
double GAUGE_CALL ga_light_value(ModuleVar*);
double GAUGE_CALL sphere_pitch_value(ModuleVar*);
double GAUGE_CALL sphere_roll_value(ModuleVar*);
double GAUGE_CALL fast_label_text(double);
double GAUGE_CALL slow_label_text(double);
double GAUGE_CALL att_flag_value(ModuleVar*);
double GAUGE_CALL power_flag_value(ModuleVar*);
double GAUGE_CALL radio_height_value(ModuleVar*);
double GAUGE_CALL speed_pointer_value(ModuleVar*);
double GAUGE_CALL pitch_bar_value(ModuleVar*);
double GAUGE_CALL roll_bar_value(ModuleVar*);
double GAUGE_CALL bank_pointer_value(ModuleVar*);

// ---- Element tree: a chain of eight elements, the sphere carrying thirteen more ----

constexpr uint32_t picture_flags = image_see_through | image_simulator_2 | image_simulator_4000;
constexpr uint32_t window_flags = image_see_through | image_simulator_4000;  // the tube and the sphere
constexpr uint32_t text_flags = image_simulator_2;

FailureRecord failures[] = {{8, 0, 0}, {0, 0, 0}};

extern ElementStatic inclinometer_tube;
extern ElementMovingImage inclinometer_ball;
extern ElementIcon pitch_knob, dh_light, ga_light, test_button;
extern ElementSprite attitude_sphere;
extern ElementString fast_label, slow_label;
extern ElementIcon att_flag, spd_flag, fd_flag;
extern ElementSlider rising_runway, speed_pointer, aircraft_symbol, glideslope_pointer, pitch_bar,
    localizer_pointer, roll_bar;
extern ElementNeedle bank_pointer;

ElementHeader* adi_background_children[] = {&inclinometer_tube.header, nullptr};
ElementStatic adi_background = {
    .header = {.kind = kind_static, .bitmap_id = 0x1000, .position_x = 0, .position_y = 0,
               .gauge = &Adi::header, .children = adi_background_children, .failures = failures,
               .image_flags = picture_flags},
};

ElementHeader* inclinometer_tube_children[] = {&inclinometer_ball.header, nullptr};
ElementStatic inclinometer_tube = {
    .header = {.kind = kind_static, .bitmap_id = 0x6200, .position_x = 107, .position_y = 273,
               .gauge = &Adi::header, .children = inclinometer_tube_children, .failures = failures,
               .image_flags = window_flags},
};

ElementHeader* inclinometer_ball_children[] = {&pitch_knob.header, nullptr};
ElementMovingImage inclinometer_ball = {
    .header = {.kind = kind_moving_image, .bitmap_id = 0x6100, .position_x = 112, .position_y = 282,
               .gauge = &Adi::header, .children = inclinometer_ball_children, .failures = failures,
               .image_flags = picture_flags},
    .x = {.source = {.token = 0x45}, .callback = channel_value, .minimum = -127.0, .maximum = 127.0},
    .y = {.source = {.token = 0x45}, .callback = constant_one_value, .minimum = 0.0, .maximum = 4.0},
};

ElementHeader* pitch_knob_children[] = {&dh_light.header, nullptr};
ElementIcon pitch_knob = {
    .header = {.kind = kind_icon, .bitmap_id = 0x5600, .position_x = 250, .position_y = 249,
               .gauge = &Adi::header, .children = pitch_knob_children, .failures = failures,
               .image_flags = picture_flags},
    .source = {.token = 0},
    .callback = nullptr,
    .state_count = 1,
};

ElementHeader* dh_light_children[] = {&ga_light.header, nullptr};
ElementIcon dh_light = {
    .header = {.kind = kind_icon, .bitmap_id = 0x6000, .position_x = 237, .position_y = 11,
               .gauge = &Adi::header, .children = dh_light_children, .failures = failures,
               .image_flags = picture_flags},
    .source = {.token = 0x4a},
    .callback = dh_light_value,
    .state_count = 1,
};

ElementHeader* ga_light_children[] = {&test_button.header, nullptr};
ElementIcon ga_light = {
    .header = {.kind = kind_icon, .bitmap_id = 0x5900, .position_x = 18, .position_y = 11,
               .gauge = &Adi::header, .children = ga_light_children, .failures = failures,
               .image_flags = picture_flags},
    .source = {.token = 0x7c},
    .callback = ga_light_value,
    .state_count = 1,
};

ElementHeader* test_button_children[] = {&attitude_sphere.header, nullptr};
ElementIcon test_button = {
    .header = {.kind = kind_icon, .bitmap_id = 0x5500, .position_x = 11, .position_y = 259,
               .gauge = &Adi::header, .children = test_button_children, .failures = failures,
               .image_flags = picture_flags},
    .source = {.token = 0x4a},
    .callback = constant_zero_value,
    .state_count = 1,
};

ElementHeader* attitude_sphere_children[] = {
    &fast_label.header,        &slow_label.header,        &att_flag.header,    &spd_flag.header,
    &fd_flag.header,           &rising_runway.header,     &speed_pointer.header,
    &aircraft_symbol.header,   &glideslope_pointer.header, &pitch_bar.header,
    &localizer_pointer.header, &roll_bar.header,          &bank_pointer.header, nullptr,
};
ElementSprite attitude_sphere = {
    .header = {.kind = kind_sprite, .bitmap_id = 0x2000, .position_x = 23, .position_y = 25,
               .offset_x = 148, .offset_y = 152, .gauge = &Adi::header,
               .children = attitude_sphere_children, .failures = failures, .image_flags = window_flags},
    .x = {.source = {.token = 0}, .callback = nullptr, .scale = 1.0},
    .y = {.source = {.token = 0x4e}, .callback = sphere_pitch_value, .scale = 1.9},
    .rotation = {.source = {.token = 0x50}, .callback = sphere_roll_value, .scale = -1.0},
    .sprite_factor_x = 0.5f, .sprite_factor_y = 0.5f,
    .sprite_point_x = 74, .sprite_point_y = 86,
};

ElementString fast_label = {
    .header = {.kind = kind_string, .bitmap_id = no_bitmap, .position_x = 30, .position_y = 78,
               .gauge = &Adi::header, .children = nullptr, .failures = nullptr, .image_flags = text_flags},
    .sources = {{.token = 0x3d}, {.token = 0}, {.token = 0}},
    .source_callbacks = {channel_value, nullptr, nullptr},
    .text_callback = fast_label_text,
    .box_width = 13, .box_height = 16,
    .text_colour = 0x00FFFFFF, .back_colour = 0, .highlight_colour = 0x00FFFFFF,
    .font_face = "Arial", .font_weight = 700, .font_charset = 1, .text_format = 0x25, .text_length = 1,
};

ElementString slow_label = {
    .header = {.kind = kind_string, .bitmap_id = no_bitmap, .position_x = 30, .position_y = 213,
               .gauge = &Adi::header, .children = nullptr, .failures = nullptr, .image_flags = text_flags},
    .sources = {{.token = 0x3d}, {.token = 0}, {.token = 0}},
    .source_callbacks = {channel_value, nullptr, nullptr},
    .text_callback = slow_label_text,
    .box_width = 13, .box_height = 16,
    .text_colour = 0x00FFFFFF, .back_colour = 0, .highlight_colour = 0x00FFFFFF,
    .font_face = "Arial", .font_weight = 700, .font_charset = 1, .text_format = 0x25, .text_length = 1,
};

ElementIcon att_flag = {
    .header = {.kind = kind_icon, .bitmap_id = 0x4000, .position_x = 167, .position_y = 70,
               .gauge = &Adi::header, .failures = failures, .image_flags = picture_flags},
    .source = {.token = 0x80},
    .callback = att_flag_value,
    .state_count = 1,
};

ElementIcon spd_flag = {
    .header = {.kind = kind_icon, .bitmap_id = 0x6300, .position_x = 63, .position_y = 70,
               .gauge = &Adi::header, .failures = failures, .image_flags = picture_flags},
    .source = {.token = 0x80},
    .callback = power_flag_value,
    .state_count = 1,
};

ElementIcon fd_flag = {
    .header = {.kind = kind_icon, .bitmap_id = 0x6350, .position_x = 167, .position_y = 190,
               .gauge = &Adi::header, .failures = failures, .image_flags = picture_flags},
    .source = {.token = 0x80},
    .callback = power_flag_value,
    .state_count = 1,
};

ElementSlider rising_runway = {
    .header = {.kind = kind_slider, .bitmap_id = 0x4500, .position_x = 78, .position_y = 186,
               .gauge = &Adi::header, .failures = failures, .image_flags = picture_flags},
    .x = {.source = {.token = 0}, .callback = nullptr, .scale = -1.0},
    .y = {.source = {.token = 0x29}, .callback = radio_height_value, .scale = 0.11},
};

ElementSlider speed_pointer = {
    .header = {.kind = kind_slider, .bitmap_id = 0x5803, .position_x = 18, .position_y = 144,
               .gauge = &Adi::header, .failures = failures, .image_flags = picture_flags},
    .x = {.source = {.token = 0}, .callback = nullptr, .scale = -1.0},
    .y = {.source = {.token = 0x3d}, .callback = speed_pointer_value, .scale = -1.99},
};

ElementSlider aircraft_symbol = {
    .header = {.kind = kind_slider, .bitmap_id = 0x3500, .position_x = 78, .position_y = 151,
               .gauge = &Adi::header, .failures = failures, .image_flags = picture_flags},
    .x = {.source = {.token = 0}, .callback = nullptr, .scale = 0.0},
    .y = {.source = {.token = 0x4a}, .callback = constant_zero_value, .scale = 2.0},
};

ElementSlider glideslope_pointer = {
    .header = {.kind = kind_slider, .bitmap_id = 0x5700, .position_x = 252, .position_y = 151,
               .gauge = &Adi::header, .failures = failures, .image_flags = picture_flags},
    .x = {.source = {.token = 0}, .callback = nullptr, .scale = -1.0},
    .y = {.source = {.token = 0x29}, .callback = channel_value, .scale = 0.45},
};

ElementSlider pitch_bar = {
    .header = {.kind = kind_slider, .bitmap_id = 0x5000, .position_x = 71, .position_y = 151,
               .gauge = &Adi::header, .failures = failures, .image_flags = picture_flags},
    .x = {.source = {.token = 0}, .callback = nullptr, .scale = -1.0},
    .y = {.source = {.token = 0x29}, .callback = pitch_bar_value, .scale = 0.45},
};

ElementSlider localizer_pointer = {
    .header = {.kind = kind_slider, .bitmap_id = 0x5800, .position_x = 145, .position_y = 245,
               .gauge = &Adi::header, .failures = failures, .image_flags = picture_flags},
    .x = {.source = {.token = 0x28}, .callback = channel_value, .scale = 0.4},
    .y = {.source = {.token = 0}, .callback = nullptr, .scale = -1.0},
};

ElementSlider roll_bar = {
    .header = {.kind = kind_slider, .bitmap_id = 0x1500, .position_x = 146, .position_y = 86,
               .gauge = &Adi::header, .failures = failures, .image_flags = picture_flags},
    .x = {.source = {.token = 0x28}, .callback = roll_bar_value, .scale = 1.99},
    .y = {.source = {.token = 0}, .callback = nullptr, .scale = -1.0},
};

// No calibration table: the value is the pointer's turning angle.
ElementNeedle bank_pointer = {
    .header = {.kind = kind_needle, .bitmap_id = 0x1200, .position_x = 151, .position_y = 145,
               .offset_x = 7, .offset_y = 97, .gauge = &Adi::header, .failures = failures,
               .image_flags = picture_flags},
    .source = {.token = 0x4f},
    .callback = bank_pointer_value,
    .needle_point_x = 143, .needle_point_y = 50,
    .points = nullptr, .point_count = 0,
    .turn_limit = 0,
};

ElementHeader* elements[] = {&adi_background.header, nullptr};

// ---- Power ----

// Unpowered while both sources are below 10; a source is live above 10, so exactly 10
// counts as neither.
bool unpowered() { return power_source_1.value < power_threshold && power_source_2.value < power_threshold; }
bool source_1_live() { return power_source_1.value > power_threshold; }
bool source_2_live() { return power_source_2.value > power_threshold; }

void refresh_power() {
    panel::refresh_host_var(&power_source_1);
    panel::refresh_host_var(&power_source_2);
}

// The power-loss drift shared by the three attitude channels. While unpowered the count
// climbs by one per evaluation up to one past `limit`; once a source is live again it falls
// by `recovery`. While the count is above 0 the channel shows count / 5 instead of attitude.
// Returns true with the shown value in `drift_value` when the drift decides the channel.
bool drift(float& count, float limit, float recovery, double& drift_value) {
    refresh_power();
    if (unpowered()) {
        if (count <= limit) count += 1.0f;
    } else if ((source_1_live() || source_2_live()) && count > 0.0f) {
        count -= recovery;
    } else if (!(count > 0.0f)) {
        return false;
    }
    drift_value = count / drift_step;
    return true;
}

// ---- Callbacks, in the order the host evaluates the tree ----

double GAUGE_CALL channel_value(ModuleVar* channel) { return channel->value; }
double GAUGE_CALL constant_zero_value(ModuleVar*) { return 0.0; }
double GAUGE_CALL constant_one_value(ModuleVar*) { return 1.0; }

// Decision-height light: off, steady, or flashing by alternating on every evaluation.
double GAUGE_CALL dh_light_value(ModuleVar*) {
    switch (adi_dh) {
    case dh_off:
        dh_light_state = none;
        break;
    case dh_steady:
        dh_light_state = shown;
        break;
    case dh_flashing:
        if (dh_flash_phase == 0) {
            dh_light_state = none;
            dh_flash_phase = 1;
        } else if (dh_flash_phase == 1) {
            dh_light_state = shown;
            dh_flash_phase = 0;
        }
        break;
    default:
        break;  // keeps the light as it was
    }
    return dh_light_state;
}

// Go-around light: lit in go-around mode, dark below it, unchanged by modes above it.
double GAUGE_CALL ga_light_value(ModuleVar*) {
    if (fd_xbar == mode_go_around)
        ga_light_state = shown;
    else if (fd_xbar < mode_go_around)
        ga_light_state = none;
    return ga_light_state;
}

// Sphere pitch: drift first, then the ±43 stops (ahead of the self-test), then the self-test
// pitch, then the pitch with the knob's reference offset.
double GAUGE_CALL sphere_pitch_value(ModuleVar* channel) {
    double drift_value = 0.0;
    if (drift(sphere_pitch_drift, pitch_drift_limit, pitch_recovery, drift_value)) return drift_value;
    const double value = channel->value;
    if (value > sphere_pitch_limit) return sphere_pitch_limit;
    if (value < -sphere_pitch_limit) return -sphere_pitch_limit;
    if (test_ticks > 0 || test_pitch < 0.0f) return test_pitch;
    return value + pitch_offset;
}

// Bank of the sphere or the pointer: drift, then the self-test roll, then the bank unchanged.
double bank_value(float& count, const ModuleVar& channel) {
    double drift_value = 0.0;
    if (drift(count, roll_drift_limit, roll_recovery, drift_value)) return drift_value;
    if (test_ticks > 0 || test_roll < 0.0f) return test_roll;
    return channel.value;
}

double GAUGE_CALL sphere_roll_value(ModuleVar* channel) { return bank_value(sphere_roll_drift, *channel); }

// The letters are written afresh on every call; the airspeed the labels carry does not
// change them.
double GAUGE_CALL fast_label_text(double argument) {
    if (fast_label.text) std::snprintf(fast_label.text, fast_label.text_length + 1, "F");
    return argument;
}

double GAUGE_CALL slow_label_text(double argument) {
    if (slow_label.text) std::snprintf(slow_label.text, slow_label.text_length + 1, "S");
    return argument;
}

// The flags use the power values as last refreshed (by the sphere and pointer callbacks or
// by the update routine) without refreshing them.
double GAUGE_CALL att_flag_value(ModuleVar*) { return unpowered() || test_ticks > 0 ? shown : none; }
double GAUGE_CALL power_flag_value(ModuleVar*) { return unpowered() ? shown : none; }

// Height above ground in feet.
double height_above_ground() {
    panel::refresh_host_var(&altitude);
    panel::refresh_host_var(&ground_elevation);
    const double height = (altitude.value - ground_elevation.value / ground_units) * feet_per_metre;
    radio_height = static_cast<float>(height);
    return height;
}

double GAUGE_CALL radio_height_value(ModuleVar*) { return height_above_ground(); }

// Speed pointer: the speed error, pegged at ±20 from ±10 on, approached by 0.5 per evaluation.
double GAUGE_CALL speed_pointer_value(ModuleVar*) {
    panel::refresh_host_var(&airspeed);
    panel::refresh_host_var(&reference_speed);
    const double difference = airspeed.value - reference_speed.value;
    speed_error = static_cast<float>(difference);
    if (difference <= -speed_peg_band) speed_error = -speed_peg;
    if (speed_error >= speed_peg_band) speed_error = speed_peg;
    if (speed_deviation < speed_error) speed_deviation += speed_slew;
    if (speed_deviation > speed_error) speed_deviation -= speed_slew;
    return speed_deviation;
}

void limit_pitch_command() {
    if (pitch_command >= command_limit) pitch_command = static_cast<float>(command_limit);
    if (pitch_command <= -command_limit) pitch_command = static_cast<float>(-command_limit);
}

bool glideslope_steering_allowed() {
    unsigned char lowest_byte;
    std::memcpy(&lowest_byte, &approach_flags.value, 1);
    return fd_xbar == mode_approach && approach_allowed.value > 0.0 && (lowest_byte & glideslope_allowed_bit) != 0;
}

// Glideslope rules, later ones overriding earlier ones: within ±45 the deviation is flown
// proportionally; beyond it the bar centres when the aircraft already moves toward the path.
void steer_glideslope(double deviation, double climb) {
    if (deviation >= -glideslope_capture && climb > 0.0) pitch_command = 0.0f;
    if (deviation >= -glideslope_capture && deviation <= 0.0)
        pitch_command = static_cast<float>(deviation / glideslope_divisor);
    if (deviation >= 0.0 && deviation <= glideslope_capture)
        pitch_command = static_cast<float>(deviation / glideslope_divisor);
    if (deviation > glideslope_capture && deviation <= glideslope_range && climb < 0.0) pitch_command = 0.0f;
}

double GAUGE_CALL pitch_bar_value(ModuleVar*) {
    panel::refresh_host_var(&pitch);
    panel::refresh_host_var(&vertical_speed);
    panel::refresh_host_var(&glideslope_deviation);
    panel::refresh_host_var(&approach_allowed);
    panel::refresh_host_var(&approach_flags);
    pitch_command = 0.0f;
    if (fd_xbar == mode_attitude || fd_xbar == mode_approach)
        pitch_command = static_cast<float>((pitch.value + fd_trim) * command_gain);
    limit_pitch_command();
    if (glideslope_steering_allowed()) steer_glideslope(glideslope_deviation.value, vertical_speed.value);
    if (fd_xbar == mode_go_around) {
        pitch_command = static_cast<float>((pitch.value + go_around_pitch) * command_gain);
        limit_pitch_command();
    }
    return pitch_command;
}

// On the localizer the roll command steers to a heading off the course, or holds the
// heading when nearly established; far off it keeps the selected heading.
void steer_localizer(double deviation, double course_value) {
    if (deviation >= localizer_capture && deviation < localizer_range)
        desired_heading = static_cast<float>(course_value + deviation / localizer_fly_right);
    else if (deviation > -localizer_range && deviation <= -localizer_capture)
        desired_heading = static_cast<float>(course_value - deviation / localizer_fly_left);
    else if (deviation > -localizer_capture && deviation < localizer_capture)
        desired_heading = current_heading;
}

bool on_compass(float value) { return value >= 0.0f && value <= full_circle; }

// The signed turn toward the desired heading; kept from before when a heading is off the
// compass, and limited to ±20.
void update_heading_error() {
    if (on_compass(current_heading) && on_compass(desired_heading)) {
        double error = static_cast<double>(desired_heading) - current_heading;
        if (error > half_circle) error -= full_circle;
        if (error < -half_circle) error += full_circle;
        heading_error = static_cast<float>(error);
    }
    if (heading_error <= -heading_error_limit) heading_error = -heading_error_limit;
    if (heading_error >= heading_error_limit) heading_error = heading_error_limit;
}

double GAUGE_CALL roll_bar_value(ModuleVar*) {
    panel::refresh_host_var(&heading);
    panel::refresh_host_var(&selected_heading);
    panel::refresh_host_var(&bank);
    panel::refresh_host_var(&localizer_deviation);
    panel::refresh_host_var(&course);
    panel::refresh_host_var(&approach_allowed);
    const float bank_angle = static_cast<float>(bank.value);

    // North is read as 360 so that headings compare on one side of the wrap.
    current_heading = static_cast<float>(heading.value);
    if (current_heading == 0.0f) current_heading = full_circle;
    desired_heading = static_cast<float>(selected_heading.value);
    if (desired_heading == 0.0f) desired_heading = full_circle;
    if (fd_xbar == mode_approach && approach_allowed.value > 0.0)
        steer_localizer(localizer_deviation.value, course.value);
    if (desired_heading == 0.0f) desired_heading = full_circle;
    update_heading_error();

    roll_target = fd_xbar == mode_go_around ? bank_angle : heading_error + bank_angle;
    if (roll_target >= roll_limit) roll_target = roll_limit;
    if (roll_target <= -roll_limit) roll_target = -roll_limit;

    if (roll_target > roll_command) roll_command += roll_slew;
    if (roll_target < roll_command) roll_command -= roll_slew;
    return roll_command;
}

double GAUGE_CALL bank_pointer_value(ModuleVar* channel) { return bank_value(bank_pointer_drift, *channel); }

// ---- Mouse ----

// A press (re)starts the self-test; the test values keep falling from where they are.
uint32_t GAUGE_CALL test_button_click(const int32_t*, uint32_t) {
    test_ticks = test_length;
    return 0;
}

uint32_t GAUGE_CALL pitch_knob_down(const int32_t*, uint32_t) {
    pitch_offset = static_cast<float>(pitch_offset - knob_step);
    if (pitch_offset < -knob_limit) pitch_offset = -knob_limit;
    return 0;
}

uint32_t GAUGE_CALL pitch_knob_up(const int32_t*, uint32_t) {
    pitch_offset = static_cast<float>(pitch_offset + knob_step);
    if (pitch_offset > knob_limit) pitch_offset = knob_limit;
    return 0;
}

// ---- Routines ----

void Adi::installed_elements() {
    for (ModuleVar* variable : simulator_variables) panel::init_host_var(variable);
}

void Adi::installed() {
    panel::register_named_var(&fd_xbar, named_int32, "FD_XBAR");
    panel::register_named_var(&adi_dh, named_int32, "ADI_DH");
    panel::register_named_var(&fd_trim, named_float64, "FD_TRIM");
}

// The bars stay hidden until an update finds a flight-director mode; power-loss drift
// starts afresh.
void Adi::initialized() {
    hide(pitch_bar.header);
    hide(roll_bar.header);
    sphere_pitch_drift = 0.0f;
    sphere_roll_drift = 0.0f;
    bank_pointer_drift = 0.0f;
}

// Runs after the callbacks of the same update, so they saw the previous count.
void count_down_self_test() {
    if (test_ticks > 0) {
        test_ticks -= 1;
        test_roll = static_cast<float>(test_roll - test_roll_step);
        test_pitch = static_cast<float>(test_pitch - test_pitch_step);
    }
    if (test_ticks <= 0) {
        if (test_roll < 0.0f) test_roll = static_cast<float>(test_roll + test_roll_step);
        if (test_pitch < 0.0f) test_pitch = static_cast<float>(test_pitch + test_pitch_step);
    }
}

// With the flight director off the bars are hidden and the roll command recentres.
void apply_command_bars() {
    if (fd_xbar == mode_off) {
        hide(pitch_bar.header);
        hide(roll_bar.header);
        pitch_command = 0.0f;
        heading_error = 0.0f;
        desired_heading = 0.0f;
        current_heading = 0.0f;
        roll_command = 0.0f;
    } else {
        show(pitch_bar.header);
        show(roll_bar.header);
    }
}

void apply_approach_pointers() {
    set_hidden(localizer_pointer.header, localizer_signal.value == 0.0);
    set_hidden(glideslope_pointer.header, glideslope_signal.value == 0.0);
}

// The runway rises into view from 200 ft down, except while the decision-height light is
// steady.
void apply_rising_runway() {
    height_above_ground();
    if (radio_height <= runway_shown_below) show(rising_runway.header);
    if (radio_height > runway_shown_below) hide(rising_runway.header);
    if (adi_dh == dh_steady) hide(rising_runway.header);
}

void Adi::updated() {
    for (ModuleVar* variable : simulator_variables) panel::refresh_host_var(variable);
    count_down_self_test();
    apply_command_bars();
    apply_approach_pointers();
    apply_rising_runway();
}

void Adi::killed() {
    panel::unregister_named_var("FD_XBAR");
    panel::unregister_named_var("ADI_DH");
    panel::unregister_named_var("FD_TRIM");
}

// The knob halves take the knob event besides the left click.
constexpr uint32_t knob_flags = mouse_left_click | mouse_knob_event;
MouseRect Adi::mouse_rects[] = {
    mouse_parent_box(0, 0, 0, 0, 0xA505),
    mouse_child_box(11, 259, 40, 40, cursor_push, mouse_left_click, test_button_click),
    mouse_child_box(265, 270, 20, 20, cursor_decrease, knob_flags, pitch_knob_down),
    mouse_child_box(265, 230, 20, 20, cursor_increase, knob_flags, pitch_knob_up),
    mouse_closer(),
    mouse_list_end(),
};

GaugeHeader Adi::header = {
    .header_version = header_version_610,
    .name = "adimain",
    .elements = elements,
    GAUGE_ROUTINES(Adi),
    .nominal_width = 302,
};

}  // namespace

GAUGE_MODULE(&Adi::header, linkage_version_610)

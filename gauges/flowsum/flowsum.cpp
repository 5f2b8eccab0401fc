// Fuel totalizer: a pointer shows the fuel on board as a percentage of tank capacity, slewed
// one percent per update, and a five-digit readout shows the fuel on board in pounds. The
// pointer drops to E while both power-source values are below 10; the readout does not.
// Two click areas turn a full-dial needle whose picture is entirely see-through.
#include <cstdio>
#include <limits>

#include "gauge.h"

namespace {

struct FuelTotal : GaugeHooks {
    static GaugeHeader header;
    static MouseRect mouse_rects[];
    static void installed_elements();
    static void updated();
};

constexpr double pounds_per_unit = 6.6015;
constexpr double power_gate = 10.0;
constexpr float slew_step = 1.0f;
constexpr float dial_step = 0.5f;
// The readout's range: the string holds five digits.
constexpr int pounds_shown_max = 99999;
constexpr int pounds_shown_min = -9999;  // "%05d" shows a sign and four digits in five characters

// Simulator variables, in the order they are bound and refreshed.
ModuleVar power_87 = {.token = 0x87};    // gate: both below 10 force E
ModuleVar power_aa = {.token = 0xAA};
ModuleVar capacity_124 = {.token = 0x124};
ModuleVar capacity_12a = {.token = 0x12A};
ModuleVar quantity_130 = {.token = 0x130};
ModuleVar quantity_12f = {.token = 0x12F};
ModuleVar quantity_131 = {.token = 0x131};
ModuleVar capacity_126 = {.token = 0x126};
ModuleVar capacity_12c = {.token = 0x12C};
ModuleVar capacity_122 = {.token = 0x122};

ModuleVar* const gauge_vars[] = {&power_87,     &power_aa,     &capacity_124, &capacity_12a, &quantity_130,
                                 &quantity_12f, &quantity_131, &capacity_126, &capacity_12c, &capacity_122};

float target_percent = 0.0f;  // fuel on board as a percentage of capacity
float shown_percent = 0.0f;   // what the pointer shows; whole steps toward the target
float total_capacity = 0.0f;
float last_pounds = 0.0f;     // the readout's figure, for its source channel
float dial_turn = 0.0f;       // kept for as long as the module stays loaded

double GAUGE_CALL full_dial_needle_value(ModuleVar*);
double GAUGE_CALL quantity_pointer_value(ModuleVar*);
double GAUGE_CALL pounds_readout_value(ModuleVar*);
double GAUGE_CALL pounds_readout_text(double);
uint32_t GAUGE_CALL dial_left_click(const int32_t point[2], uint32_t mouse_flags);
uint32_t GAUGE_CALL dial_right_click(const int32_t point[2], uint32_t mouse_flags);

// ---- Element tree: dial, full-dial needle, pointer, readout, each over the one before ----

FailureRecord needle_failures[] = {{1, 3, 0}, {0, 0, 0}};

// E at the left, 1/2 at the top, F at the right.
NonlinearityPoint quantity_pointer_points[] = {
    {44, 95, 0.0, 0.0}, {62, 60, 25.0, 0.0}, {99, 44, 50.0, 0.0}, {137, 60, 75.0, 0.0}, {154, 95, 100.0, 0.0},
};

extern ElementNeedle full_dial_needle;
extern ElementNeedle quantity_pointer;
extern ElementString pounds_readout;

ElementHeader* dial_face_children[] = {&full_dial_needle.header, nullptr};
ElementStatic dial_face = {
    .header = {.kind = kind_static, .bitmap_id = 0x1000, .position_x = 0, .position_y = 0,
               .gauge = &FuelTotal::header, .children = dial_face_children, .image_flags = image_see_through | image_simulator_2 | image_lit},
};

ElementHeader* full_dial_needle_children[] = {&quantity_pointer.header, nullptr};
ElementNeedle full_dial_needle = {
    .header = {.kind = kind_needle, .bitmap_id = 0x3000, .position_x = 100, .position_y = 100,
               .offset_x = 100, .offset_y = 100, .gauge = &FuelTotal::header,
               .children = full_dial_needle_children, .failures = needle_failures, .image_flags = image_see_through | image_simulator_2 | image_lit},
    .source = {.token = 0x05},
    .callback = full_dial_needle_value,
    .needle_point_x = 44, .needle_point_y = 95,
    .points = nullptr, .point_count = 0,
    .turn_limit = 0,
};

ElementHeader* quantity_pointer_children[] = {&pounds_readout.header, nullptr};
ElementNeedle quantity_pointer = {
    .header = {.kind = kind_needle, .bitmap_id = 0x2000, .position_x = 100, .position_y = 100,
               .offset_x = 28, .offset_y = 5, .gauge = &FuelTotal::header,
               .children = quantity_pointer_children, .failures = needle_failures, .image_flags = image_see_through | image_simulator_2 | image_lit},
    .source = {.token = 0x05},
    .callback = quantity_pointer_value,
    .needle_point_x = 44, .needle_point_y = 95,
    .points = quantity_pointer_points, .point_count = 5,
    .turn_limit = 0,
};

ElementString pounds_readout = {
    .header = {.kind = kind_string, .bitmap_id = no_bitmap, .position_x = 77, .position_y = 121,
               .gauge = &FuelTotal::header, .children = nullptr, .failures = nullptr, .image_flags = image_see_through | image_simulator_2 | image_lit},
    .sources = {{.token = 0xB1}, {.token = 0}, {.token = 0}},
    .source_callbacks = {pounds_readout_value, nullptr, nullptr},
    .text_callback = pounds_readout_text,
    .text = nullptr,
    .box_width = 45, .box_height = 19,
    .text_colour = 0x00FFFFFF,
    .back_colour = 0,
    .highlight_colour = 0x005C5C5C,
    .font_face = "Century Gothic",
    .font_weight = 400,
    .font_charset = 1,
    .text_format = 0x25,
    .text_length = 5,
};

ElementHeader* elements[] = {&dial_face.header, nullptr};

// ---- Arithmetic with defined results for every input ----

// A double stored as a 32-bit float: values beyond the float range keep to its limits.
float to_float(double value) {
    constexpr double limit = std::numeric_limits<float>::max();
    if (value > limit) return std::numeric_limits<float>::max();
    if (value < -limit) return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

// The fuel on board as a percentage of capacity. No capacity (0) reads E rather than an
// infinite target. A quantity or capacity that is not a number gives a target that is not a
// number, which the slew's strict comparisons never move toward: the pointer holds.
float percent_of_capacity(double quantity, float capacity) {
    if (capacity == 0.0f) return 0.0f;
    return to_float(quantity / capacity * 100.0);
}

// The readout's whole pounds, truncated toward zero as "%05d" shows them: -66 is "-0066".
// Figures that need more than five characters show the nearest that fit (99999 or -9999);
// a figure that is not a number shows 00000.
int shown_pounds(double pounds) {
    if (pounds != pounds) return 0;
    if (pounds >= pounds_shown_max) return pounds_shown_max;
    if (pounds <= pounds_shown_min) return pounds_shown_min;
    return saturate<int>(pounds);
}

double fuel_quantity() { return quantity_12f.value + quantity_131.value + quantity_130.value; }

// ---- Callbacks ----

double GAUGE_CALL full_dial_needle_value(ModuleVar*) { return dial_turn; }

// One whole step toward the target per update; the second test sees the first's result.
double GAUGE_CALL quantity_pointer_value(ModuleVar*) {
    if (target_percent > shown_percent) shown_percent += slew_step;
    if (target_percent < shown_percent) shown_percent -= slew_step;
    return shown_percent;
}

double GAUGE_CALL pounds_readout_value(ModuleVar*) { return last_pounds; }

double GAUGE_CALL pounds_readout_text(double) {
    panel::refresh_host_var(&quantity_130);
    panel::refresh_host_var(&quantity_12f);
    panel::refresh_host_var(&quantity_131);
    const double pounds = fuel_quantity() * pounds_per_unit;
    if (pounds_readout.text != nullptr)
        std::snprintf(pounds_readout.text, pounds_readout.text_length + 1, "%05d", shown_pounds(pounds));
    last_pounds = to_float(pounds);
    return pounds;
}

uint32_t GAUGE_CALL dial_left_click(const int32_t*, uint32_t) {
    dial_turn -= dial_step;
    return 0;
}

uint32_t GAUGE_CALL dial_right_click(const int32_t*, uint32_t) {
    dial_turn += dial_step;
    return 0;
}

// ---- Routines ----

void FuelTotal::installed_elements() {
    for (ModuleVar* var : gauge_vars) panel::init_host_var(var);
    target_percent = 0.0f;
    shown_percent = 0.0f;
}

void FuelTotal::updated() {
    for (ModuleVar* var : gauge_vars) panel::refresh_host_var(var);
    total_capacity = to_float(capacity_122.value + capacity_12c.value + capacity_126.value + capacity_12a.value +
                              capacity_124.value);
    target_percent = percent_of_capacity(fuel_quantity(), total_capacity);
    if (power_87.value < power_gate && power_aa.value < power_gate) target_percent = 0.0f;
}

MouseRect FuelTotal::mouse_rects[] = {
    mouse_parent_box(0, 0, 0, 0),
    mouse_child_box(0, 0, 100, 200, cursor_decrease, mouse_left_click | mouse_knob_event, dial_left_click),
    mouse_child_box(101, 0, 99, 200, cursor_increase, mouse_left_click | mouse_knob_event, dial_right_click),
    mouse_closer(),
    mouse_list_end(),
};

GaugeHeader FuelTotal::header = {
    .header_version = header_version_610,
    .name = "flowsum",
    .elements = elements,
    GAUGE_ROUTINES(FuelTotal),
    .nominal_width = 200,
};

}  // namespace

GAUGE_MODULE(&FuelTotal::header, linkage_version_610)

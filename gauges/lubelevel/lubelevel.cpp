// Oil quantity dial: one needle reading a full 4.1 gallons less the oil used, drawn on lit
// pictures when the panel lights are exactly on and unlit ones otherwise.
#include "gauge.h"

namespace {

struct Oil : GaugeHooks {
    static GaugeHeader header;
    static MouseRect mouse_rects[];
    static void initialized();
    static void updated();
};

constexpr double full_reading = 4.1;
constexpr double used_divisor = 200.0;

// Simulator variables, in the order they are bound and refreshed.
ModuleVar lighting = {.token = 0x0A};     // lit pictures need exactly 1.0
ModuleVar supply = {.token = 0x2F1};      // 0 drops the reading to 0
ModuleVar consumption = {.token = 0x284}; // oil used, 200 per gallon

double oil_reading = 0.0;

double GAUGE_CALL oil_needle_value(ModuleVar*);
double GAUGE_CALL oil_needle_lit_value(ModuleVar*);

// ---- Element tree: dial, lit dial, needle, lit needle, each over the one before ----

FailureRecord needle_failures[] = {{1, 2, 0}, {0, 0, 0}};
NonlinearityPoint oil_needle_points[] = {{113, 21, 0.0, 0.0}, {33, 24, 4.75, 0.0}};
NonlinearityPoint oil_needle_lit_points[] = {{113, 21, 0.0, 0.0}, {33, 24, 4.75, 0.0}};

extern ElementStatic oil_dial_lit;
extern ElementNeedle oil_needle;
extern ElementNeedle oil_needle_lit;

ElementHeader* oil_dial_children[] = {&oil_dial_lit.header, nullptr};
ElementStatic oil_dial = {
    .header = {.kind = kind_static, .bitmap_id = 0x1000, .position_x = 0, .position_y = 0,
               .gauge = &Oil::header, .children = oil_dial_children, .image_flags = image_see_through},
};

ElementHeader* oil_dial_lit_children[] = {&oil_needle.header, nullptr};
ElementStatic oil_dial_lit = {
    .header = {.kind = kind_static, .bitmap_id = 0x1100, .position_x = 8, .position_y = 8,
               .gauge = &Oil::header, .children = oil_dial_lit_children, .image_flags = image_see_through | image_simulator_2 | image_lit},
};

ElementHeader* oil_needle_children[] = {&oil_needle_lit.header, nullptr};
ElementNeedle oil_needle = {
    .header = {.kind = kind_needle, .bitmap_id = 0x2000, .position_x = 75, .position_y = 75,
               .offset_x = 20, .offset_y = 3, .gauge = &Oil::header, .children = oil_needle_children,
               .failures = needle_failures, .image_flags = image_see_through | image_simulator_2},
    .source = {.token = 0},
    .callback = oil_needle_value,
    .needle_point_x = 71, .needle_point_y = 4,
    .points = oil_needle_points, .point_count = 2,
    .turn_limit = 9,
};

ElementNeedle oil_needle_lit = {
    .header = {.kind = kind_needle, .bitmap_id = 0x2100, .position_x = 75, .position_y = 75,
               .offset_x = 20, .offset_y = 3, .gauge = &Oil::header, .children = nullptr,
               .failures = needle_failures, .image_flags = image_see_through | image_simulator_2 | image_lit},
    .source = {.token = 0},
    .callback = oil_needle_lit_value,
    .needle_point_x = 71, .needle_point_y = 4,
    .points = oil_needle_lit_points, .point_count = 2,
    .turn_limit = 9,
};

ElementHeader* elements[] = {&oil_dial.header, nullptr};

// ---- Callbacks ----

double GAUGE_CALL oil_needle_value(ModuleVar*) { return oil_reading; }
double GAUGE_CALL oil_needle_lit_value(ModuleVar*) { return oil_reading; }

// ---- Routines ----

void Oil::initialized() {
    panel::init_host_var(&lighting);
    panel::init_host_var(&supply);
    panel::init_host_var(&consumption);
}

void Oil::updated() {
    panel::refresh_host_var(&lighting);
    panel::refresh_host_var(&supply);
    panel::refresh_host_var(&consumption);

    const double supplied = supply.value;
    const double used = consumption.value;
    const bool lit = is_exactly_one(lighting) && supplied != 0.0;
    set_hidden(oil_dial_lit.header, !lit);
    set_hidden(oil_needle_lit.header, !lit);
    set_hidden(oil_needle.header, lit);

    // A supply of 0 (or not a number) reads empty; no oil used (or not a number) reads full.
    if (!(supplied != 0.0 && supplied == supplied))
        oil_reading = 0.0;
    else if (used > 0.0)
        oil_reading = full_reading - used / used_divisor;
    else
        oil_reading = full_reading;
}

MouseRect Oil::mouse_rects[] = {mouse_parent_box(0, 0, 0, 0), mouse_closer(), mouse_list_end()};

GaugeHeader Oil::header = {
    .header_version = header_version_610,
    .name = "lubelevel",
    .elements = elements,
    GAUGE_ROUTINES(Oil),
    .nominal_width = 100,
};

}  // namespace

GAUGE_MODULE(&Oil::header, linkage_version_610)

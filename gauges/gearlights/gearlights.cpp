// Landing gear lights: three columns, left, nose and right, each lighting its green LDG GEAR
// lamp, its red GEAR UNSAFE lamp or neither from the gear extension, the gear gate and the
// two lever positions. A click on a lamp holds it lit for ten updates as a lamp test.
#include "gauge.h"

namespace {

struct GearLights : GaugeHooks {
    static GaugeHeader header;
    static MouseRect mouse_rects[];
    static void installed_elements();
    static void updated();
};

// Icon values: the red lamp (picture 0), the green lamp (picture 1), or neither.
constexpr double lamp_red = 0.0;
constexpr double lamp_green = 1.0;
constexpr double lamp_none = -1.0;

// Gear extension thresholds: red from `unsafe_from` up to `unsafe_to`; green above a column's own.
constexpr double unsafe_from = 1700.0;
constexpr double unsafe_to = 7900.0;
constexpr double left_green_above = 12000.0;
constexpr double nose_green_above = 7900.0;
constexpr double right_green_above = 16000.0;

constexpr int32_t lamp_test_updates = 10;

// Simulator variables, in the order they are bound and refreshed. Refreshed after the
// element update, so the lamp rules see the values of the previous update.
ModuleVar gear_gate = {.token = 0x14B};   // must be positive for green
ModuleVar left_lever = {.token = 0x80};
ModuleVar right_lever = {.token = 0xA3};

// Lamp-test counters: updates left in which the lamp is held lit. Kept across a rebuild.
int32_t test_left_green = 0;
int32_t test_nose_green = 0;
int32_t test_right_green = 0;
int32_t test_left_red = 0;
int32_t test_nose_red = 0;
int32_t test_right_red = 0;

double GAUGE_CALL right_column_value(ModuleVar* source);
double GAUGE_CALL nose_column_value(ModuleVar* source);
double GAUGE_CALL left_column_value(ModuleVar* source);

// ---- Element tree: the unlit panel, then the right, nose and left columns, each over the one before ----

FailureRecord column_failures[] = {{1, 3, 0}, {0, 0, 0}};

extern ElementIcon right_column;
extern ElementIcon nose_column;
extern ElementIcon left_column;

ElementHeader* lamp_panel_children[] = {&right_column.header, nullptr};
ElementStatic lamp_panel = {
    .header = {.kind = kind_static, .bitmap_id = 0x1000, .position_x = 0, .position_y = 0,
               .offset_x = 0, .offset_y = 0, .gauge = &GearLights::header, .children = lamp_panel_children,
               .failures = nullptr, .image_flags = image_see_through},
};

// Pictures 0x1900 (red lit) and 0x1903 (green lit).
ElementHeader* right_column_children[] = {&nose_column.header, nullptr};
ElementIcon right_column = {
    .header = {.kind = kind_icon, .bitmap_id = 0x1900, .position_x = 154, .position_y = 0,
               .offset_x = 0, .offset_y = 0, .gauge = &GearLights::header, .children = right_column_children,
               .failures = column_failures, .image_flags = image_see_through | image_simulator_2 | image_lit},
    .source = {.token = 0x14C},
    .callback = right_column_value,
    .state_mode = 0,
    .state_factor = 0.0,
    .state_count = 2,
};

// Pictures 0x1700 (red lit) and 0x1703 (green lit).
ElementHeader* nose_column_children[] = {&left_column.header, nullptr};
ElementIcon nose_column = {
    .header = {.kind = kind_icon, .bitmap_id = 0x1700, .position_x = 77, .position_y = 0,
               .offset_x = 0, .offset_y = 0, .gauge = &GearLights::header, .children = nose_column_children,
               .failures = column_failures, .image_flags = image_see_through | image_simulator_2 | image_lit},
    .source = {.token = 0x14C},
    .callback = nose_column_value,
    .state_mode = 0,
    .state_factor = 0.0,
    .state_count = 2,
};

// Pictures 0x1500 (red lit) and 0x1503 (green lit).
ElementIcon left_column = {
    .header = {.kind = kind_icon, .bitmap_id = 0x1500, .position_x = 0, .position_y = 0,
               .offset_x = 0, .offset_y = 0, .gauge = &GearLights::header, .children = nullptr,
               .failures = column_failures, .image_flags = image_see_through | image_simulator_2 | image_lit},
    .source = {.token = 0x14C},
    .callback = left_column_value,
    .state_mode = 0,
    .state_factor = 0.0,
    .state_count = 2,
};

ElementHeader* elements[] = {&lamp_panel.header, nullptr};

// ---- Callbacks ----

// One column's lamp from the gear extension: the first rule that holds decides.
double column_lamp(double gear, int32_t green_test, int32_t red_test, double green_above) {
    const double gate = gear_gate.value;
    if (green_test > 0) return lamp_green;
    if (red_test > 0) return lamp_red;
    if (left_lever.value == 0.0 && gate == 0.0 && right_lever.value == 0.0) return lamp_red;
    if (gear >= unsafe_from && gate == 0.0) return lamp_red;
    if (gear >= unsafe_from && gear <= unsafe_to) return lamp_red;
    if (gear > green_above && gate > 0.0) return lamp_green;
    return lamp_none;
}

double GAUGE_CALL right_column_value(ModuleVar* source) {
    return column_lamp(source->value, test_right_green, test_right_red, right_green_above);
}

double GAUGE_CALL nose_column_value(ModuleVar* source) {
    return column_lamp(source->value, test_nose_green, test_nose_red, nose_green_above);
}

double GAUGE_CALL left_column_value(ModuleVar* source) {
    return column_lamp(source->value, test_left_green, test_left_red, left_green_above);
}

// A click on a lamp starts its test.
uint32_t GAUGE_CALL left_green_click(const int32_t*, uint32_t) {
    test_left_green = lamp_test_updates;
    return 0;
}
uint32_t GAUGE_CALL nose_green_click(const int32_t*, uint32_t) {
    test_nose_green = lamp_test_updates;
    return 0;
}
uint32_t GAUGE_CALL right_green_click(const int32_t*, uint32_t) {
    test_right_green = lamp_test_updates;
    return 0;
}
uint32_t GAUGE_CALL left_red_click(const int32_t*, uint32_t) {
    test_left_red = lamp_test_updates;
    return 0;
}
uint32_t GAUGE_CALL nose_red_click(const int32_t*, uint32_t) {
    test_nose_red = lamp_test_updates;
    return 0;
}
uint32_t GAUGE_CALL right_red_click(const int32_t*, uint32_t) {
    test_right_red = lamp_test_updates;
    return 0;
}

// ---- Routines ----

void GearLights::installed_elements() {
    panel::init_host_var(&gear_gate);
    panel::init_host_var(&left_lever);
    panel::init_host_var(&right_lever);
}

void count_down(int32_t& counter) {
    if (counter > 0) --counter;
}

void GearLights::updated() {
    panel::refresh_host_var(&gear_gate);
    panel::refresh_host_var(&left_lever);
    panel::refresh_host_var(&right_lever);

    count_down(test_left_green);
    count_down(test_nose_green);
    count_down(test_right_green);
    count_down(test_left_red);
    count_down(test_nose_red);
    count_down(test_right_red);
}

// The lamp-test areas are 50 x 50 and do not cover the whole lamp faces.
constexpr uint32_t lamp_test_flags = mouse_left_click;
MouseRect GearLights::mouse_rects[] = {
    mouse_parent_box(0, 0, 0, 0),
    mouse_child_box(0, 0, 50, 50, cursor_push, lamp_test_flags, left_green_click),
    mouse_child_box(73, 0, 50, 50, cursor_push, lamp_test_flags, nose_green_click),
    mouse_child_box(142, 0, 50, 50, cursor_push, lamp_test_flags, right_green_click),
    mouse_child_box(0, 141, 50, 50, cursor_push, lamp_test_flags, left_red_click),
    mouse_child_box(73, 141, 50, 50, cursor_push, lamp_test_flags, nose_red_click),
    mouse_child_box(142, 141, 50, 50, cursor_push, lamp_test_flags, right_red_click),
    mouse_closer(),
    mouse_list_end(),
};

GaugeHeader GearLights::header = {
    .header_version = header_version_610,
    .name = "gearlights",
    .elements = elements,
    GAUGE_ROUTINES(GearLights),
    .nominal_width = 226,
};

}  // namespace

GAUGE_MODULE(&GearLights::header, linkage_version_610)

// Throttle quadrant: two lever knobs that slide with the simulator's lever positions. A click
// in the left or right half of the gauge turns the click height into a lever position from
// 0 (bottom) to 16383 (top) and sends it to the simulator; the knobs follow when it moves.
#include "gauge.h"

namespace {

struct PowerLevers : GaugeHooks {
    static GaugeHeader header;
    static MouseRect mouse_rects[];
};

constexpr int32_t lever_top = 16383;
constexpr int32_t lever_bottom = 0;
constexpr double knob_travel = -0.00885;  // pixels per lever unit: the knob rises as the lever opens

constexpr uint32_t event_left_lever = 0x1011C;
constexpr uint32_t event_right_lever = 0x1011D;

// ---- Element tree: the all-black frame, then the right and left knobs over it ----

FailureRecord right_knob_failures[] = {{2, 0, 0}, {0, 0, 0}};
FailureRecord left_knob_failures[] = {{2, 0, 0}, {0, 0, 0}};

extern ElementSlider right_knob;
extern ElementSlider left_knob;

ElementHeader* frame_children[] = {&right_knob.header, &left_knob.header, nullptr};
ElementStatic frame = {
    .header = {.kind = kind_static, .bitmap_id = 0x1000, .position_x = 0, .position_y = 0,
               .offset_x = 0, .offset_y = 0, .gauge = &PowerLevers::header, .children = frame_children,
               .failures = nullptr, .image_flags = image_see_through},
};

ElementSlider right_knob = {
    .header = {.kind = kind_slider, .bitmap_id = 0x3000, .position_x = 117, .position_y = 117,
               .offset_x = 0, .offset_y = 0, .gauge = &PowerLevers::header, .children = nullptr,
               .failures = right_knob_failures, .image_flags = image_see_through | image_simulator_2},
    .x = {.source = {.token = 0}, .callback = nullptr, .scale = 0.0},
    .y = {.source = {.token = 0xA3}, .callback = nullptr, .scale = knob_travel},
};

ElementSlider left_knob = {
    .header = {.kind = kind_slider, .bitmap_id = 0x2000, .position_x = 1, .position_y = 119,
               .offset_x = 0, .offset_y = 0, .gauge = &PowerLevers::header, .children = nullptr,
               .failures = left_knob_failures, .image_flags = image_see_through | image_simulator_2},
    .x = {.source = {.token = 0}, .callback = nullptr, .scale = 0.0},
    .y = {.source = {.token = 0x80}, .callback = nullptr, .scale = knob_travel},
};

ElementHeader* elements[] = {&frame.header, nullptr};

// ---- Callbacks ----

// Lever position for a click at height y: (H - y) x 16383 / H, truncated, held to 0..16383,
// with H the frame's height as the simulator installed it. The arithmetic is 64-bit so that
// a point however far outside the gauge cannot overflow; any point within the gauge gives
// the same result as the 32-bit product. A frame of no height gives a defined result too.
uint32_t lever_position(int32_t y) {
    const int64_t height = frame.image->height;
    const int64_t above_bottom = height - y;
    const int64_t scaled = above_bottom * lever_top;
    const int32_t position = saturate<int32_t>(static_cast<double>(scaled) / static_cast<double>(height));
    if (position > lever_top) return lever_top;
    if (position < lever_bottom) return lever_bottom;
    return static_cast<uint32_t>(position);
}

uint32_t GAUGE_CALL left_lever_click(const int32_t point[2], uint32_t) {
    panel::send_key_event(event_left_lever, lever_position(point[1]));
    return 0;
}

uint32_t GAUGE_CALL right_lever_click(const int32_t point[2], uint32_t) {
    panel::send_key_event(event_right_lever, lever_position(point[1]));
    return 0;
}

// ---- Routines: the fixed part only ----

// The halves split at x = 113: x 112 is the left lever's, x 113 the right's.
constexpr uint32_t lever_flags = mouse_left_click | mouse_lever_event;
MouseRect PowerLevers::mouse_rects[] = {
    mouse_parent_box(0, 0, 0, 0, 0xA110),
    mouse_child_box(0, 0, 113, 339, cursor_push, lever_flags, left_lever_click),
    mouse_child_box(113, 0, 113, 339, cursor_push, lever_flags, right_lever_click),
    mouse_closer(),
    mouse_list_end(),
};

GaugeHeader PowerLevers::header = {
    .header_version = header_version_610,
    .name = "powerlevers",
    .elements = elements,
    GAUGE_ROUTINES(PowerLevers),
    .nominal_width = 226,
};

}  // namespace

GAUGE_MODULE(&PowerLevers::header, linkage_version_610)

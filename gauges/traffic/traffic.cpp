// Traffic display face with a vertical speed needle. The simulator reports vertical speed
// in 1/256 metre per second; the needle shows it in feet per minute, held within +-6000,
// where the two ends of the scale meet at 3 o'clock.
#include "gauge.h"

namespace {

struct Traffic : GaugeHooks {
    static GaugeHeader header;
    static MouseRect mouse_rects[];
};

// Raw units per metre per second, and the foot in metres as the scale was calibrated
// (0.3048484, a touch longer than the standard foot).
constexpr double raw_per_metre_per_second = 256.0;
constexpr double metres_per_foot = 0.3048484;
constexpr double seconds_per_minute = 60.0;
constexpr double needle_limit = 6000.0;  // feet per minute, either way

double GAUGE_CALL vertical_speed_needle_value(ModuleVar* source);

// ---- Element tree: the face, the needle over it ----

FailureRecord traffic_failures[] = {{1, 2, 0}, {10, 1, 0}, {0, 0, 0}};

// Feet per minute against the point on the face the needle aims at.
NonlinearityPoint vertical_speed_points[] = {
    {393, 235, -6000.0, 0.0}, {362, 318, -4000.0, 0.0}, {252, 395, -2000.0, 0.0},
    {123, 374, -1000.0, 0.0}, {58, 308, -500.0, 0.0},   {37, 220, 0.0, 0.0},
    {60, 130, 500.0, 0.0},    {123, 66, 1000.0, 0.0},   {253, 48, 2000.0, 0.0},
    {363, 122, 4000.0, 0.0},  {393, 205, 6000.0, 0.0},
};

extern ElementNeedle vertical_speed_needle;

ElementHeader* traffic_face_children[] = {&vertical_speed_needle.header, nullptr};
ElementStatic traffic_face = {
    .header = {.kind = kind_static, .bitmap_id = 0x1000, .position_x = 0, .position_y = 0,
               .offset_x = 0, .offset_y = 0, .gauge = &Traffic::header, .children = traffic_face_children,
               .failures = traffic_failures, .image_flags = image_see_through | image_lit},
};

// The pivot lies 8 pixels left of the arrow picture, at its mid-height.
ElementNeedle vertical_speed_needle = {
    .header = {.kind = kind_needle, .bitmap_id = 0x2000, .position_x = 214, .position_y = 218,
               .offset_x = -8, .offset_y = 7, .gauge = &Traffic::header, .children = nullptr,
               .failures = traffic_failures, .image_flags = image_see_through | image_simulator_2 | image_lit},
    .source = {.token = 0x41},
    .callback = vertical_speed_needle_value,
    .needle_point_x = 167, .needle_point_y = 7,
    .points = vertical_speed_points, .point_count = 11,
    .turn_limit = 6,
};

ElementHeader* elements[] = {&traffic_face.header, nullptr};

// ---- Callbacks ----

// Feet per minute from the raw vertical speed; exactly +-6000 passes, anything beyond stops there.
double GAUGE_CALL vertical_speed_needle_value(ModuleVar* source) {
    const double feet_per_minute =
        source->value / raw_per_metre_per_second / metres_per_foot * seconds_per_minute;
    if (feet_per_minute > needle_limit) return needle_limit;
    if (feet_per_minute < -needle_limit) return -needle_limit;
    return feet_per_minute;
}

// ---- Routines: the fixed part only; the list is there for the help id ----

MouseRect Traffic::mouse_rects[] = {mouse_parent_box(0, 0, 0, 0, 0xA604), mouse_closer(), mouse_list_end()};

GaugeHeader Traffic::header = {
    .header_version = header_version_610,
    .name = "traffic",
    .elements = elements,
    GAUGE_ROUTINES(Traffic),
    .nominal_width = 57,
};

}  // namespace

GAUGE_MODULE(&Traffic::header, linkage_version_610)

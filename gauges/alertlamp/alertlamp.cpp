// Master warning light: one lamp, dark in normal conditions and lit red while either of the
// simulator values 0x272 and 0x285 is below 10 (a value that is not a number counts as low).
// A version-800 gauge: its mouse list sits in its header, and its two variables are refreshed
// from its gauge callback on service id 6, never bound.
#include "gauge.h"

namespace {

struct Lamp : GaugeHooks {
    static GaugeHeader800 header;
    static MouseRect mouse_rects[];
};

// Below this either value lights the lamp.
constexpr float low_limit = 10.0f;

// The one service id on which the lamp refreshes its values (once each update cycle).
constexpr uint32_t service_refresh = 6;

// Simulator variables, in refresh order; refreshed without ever being bound.
ModuleVar source_285 = {.token = 0x285};
ModuleVar source_272 = {.token = 0x272};

double GAUGE_CALL lamp_light_value(ModuleVar*);

// ---- Element tree: the dark lamp face, the lamp light over it ----

// Each element has its own failure list holding only the terminator.
FailureRecord lamp_face_failures[] = {{0, 0, 0}};
FailureRecord lamp_light_failures[] = {{0, 0, 0}};

extern ElementIcon800 lamp_light;

ElementHeader* lamp_face_children[] = {&lamp_light.header, nullptr};
ElementStatic800 lamp_face = {
    .header = {.kind = kind_static, .bitmap_id = 0x100, .position_x = 0, .position_y = 0,
               .gauge = &Lamp::header.header, .children = lamp_face_children,
               .failures = lamp_face_failures, .image_flags = image_see_through | image_simulator_2 | image_simulator_80},
};

// Pictures 0x100 (dark) and 0x101 (lit).
ElementIcon800 lamp_light = {
    .header = {.kind = kind_icon, .bitmap_id = 0x100, .position_x = 0, .position_y = 0,
               .gauge = &Lamp::header.header, .children = nullptr,
               .failures = lamp_light_failures, .image_flags = image_see_through | image_simulator_2 | image_simulator_80},
    .source = {.token = 0},
    .unused_callback = nullptr,
    .state_mode = 3,
    .state_count = 2,
    .callback = lamp_light_value,
};

ElementHeader* elements[] = {&lamp_face.header, nullptr};

// ---- Callbacks ----

bool is_low(const ModuleVar& var) { return !(var.value >= low_limit); }

double GAUGE_CALL lamp_light_value(ModuleVar*) {
    const bool low1 = is_low(source_272);
    const bool low2 = is_low(source_285);
    return low1 || low2 ? 1.0 : 0.0;
}

void GAUGE_CALL lamp_service(uint32_t, uint32_t service_id, uint32_t) {
    if (service_id != service_refresh) return;
    panel::refresh_host_var(&source_285);
    panel::refresh_host_var(&source_272);
}

// ---- Routines (the fixed part only; no mouse calls, the list is in the header) ----

MouseRect Lamp::mouse_rects[] = {mouse_parent_box(0, 0, 0, 0), mouse_closer(), mouse_list_end()};

GaugeHeader800 Lamp::header = {
    .header = {
        .header_version = header_version_800,
        .name = "alertlamp",
        .elements = elements,
        GAUGE_ROUTINES(Lamp),
        .nominal_width = 100,
        .mouse_rects = Lamp::mouse_rects,
        .gauge_callback = lamp_service,
    },
    .reserved = {},
};

}  // namespace

GAUGE_MODULE(&Lamp::header.header, linkage_version_800)

// The same two records under their second export names.
#if !defined(_WIN32)
extern "C" {
GAUGE_EXPORT extern ModuleLinkage _Linkage __attribute__((alias("Linkage")));
GAUGE_EXPORT extern ImportTableEntry _ImportTable[2] __attribute__((alias("ImportTable")));
}
#endif

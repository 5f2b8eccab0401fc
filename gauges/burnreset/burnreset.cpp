// Fuel burn reset switch: a two-position lever on a small plate. Each click toggles the lever
// and writes 1 (up) or 0 (down) as 32-bit integers into the named variables "ff1" and "ff2",
// which a gauge outside this module registers. A name nobody registered is simply not written.
#include "gauge.h"

namespace {

struct BurnReset : GaugeHooks {
    static GaugeHeader header;
    static MouseRect mouse_rects[];
    static void initialized();
};

// Named variables of the fuel-used counters, bound by name; `pointer` stays null when absent.
ModuleVar ff1_var = {.token = 0};
ModuleVar ff2_var = {.token = 0};

// The lever's position; down at load, kept across a kill and a later install.
bool lever_up = false;

double GAUGE_CALL reset_lever_value(ModuleVar*);
uint32_t GAUGE_CALL reset_lever_click(const int32_t point[2], uint32_t mouse_flags);

// ---- Element tree: the plate, the lever over it ----

extern ElementIcon reset_lever;

ElementHeader* reset_plate_children[] = {&reset_lever.header, nullptr};
ElementStatic reset_plate = {
    .header = {.kind = kind_static, .bitmap_id = 0x64, .position_x = 0, .position_y = 0,
               .gauge = &BurnReset::header, .children = reset_plate_children, .image_flags = image_see_through},
};

// Pictures 0xC8 (down) and 0xCB (up).
ElementIcon reset_lever = {
    .header = {.kind = kind_icon, .bitmap_id = 0xC8, .position_x = 12, .position_y = 65,
               .gauge = &BurnReset::header, .children = nullptr, .failures = nullptr, .image_flags = image_see_through | image_simulator_2},
    .source = {.token = 0},
    .callback = reset_lever_value,
    .state_mode = 0,
    .state_factor = 0.0,
    .state_count = 2,
};

ElementHeader* elements[] = {&reset_plate.header, nullptr};

// ---- Callbacks ----

double GAUGE_CALL reset_lever_value(ModuleVar*) { return lever_up ? 1.0 : 0.0; }

void write_counter_reset(ModuleVar& var, int32_t value) {
    if (var.pointer != nullptr) std::memcpy(var.pointer, &value, sizeof value);
}

uint32_t GAUGE_CALL reset_lever_click(const int32_t*, uint32_t) {
    const int32_t written = lever_up ? 0 : 1;
    write_counter_reset(ff1_var, written);
    write_counter_reset(ff2_var, written);
    lever_up = !lever_up;
    return 0;
}

// ---- Routines ----

void BurnReset::initialized() {
    panel::init_named_var(&ff1_var, "ff1");
    panel::init_named_var(&ff2_var, "ff2");
}

MouseRect BurnReset::mouse_rects[] = {
    mouse_parent_box(0, 0, 0, 0),
    mouse_child_box(12, 65, 40, 40, cursor_push, mouse_left_click, reset_lever_click),
    mouse_closer(),
    mouse_list_end(),
};

GaugeHeader BurnReset::header = {
    .header_version = header_version_610,
    .name = "burnreset",
    .elements = elements,
    GAUGE_ROUTINES(BurnReset),
    .nominal_width = 51,
};

}  // namespace

GAUGE_MODULE(&BurnReset::header, linkage_version_610)

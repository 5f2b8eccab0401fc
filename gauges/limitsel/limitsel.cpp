// Thrust rating panel: six lit push buttons, T.O., TO FLX and GA over MCT, CL and CR. A press
// lights its button, puts the other five out and sends the simulator the rating's key event.
// The buttons act only while the 32-bit enable word in the shared memory LIMITSELMAP, which
// a party outside the panel writes, equals 1; T.O. and GA also need their gate variable.
// The lit button goes dark when the left lever moves more than 100 cycles after the last
// accepted press, unless the hold variable is exactly 1.0.
#include "gauge.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include "file_mapping.h"
#endif

namespace {

struct RatingPanel : GaugeHooks {
    static GaugeHeader header;
    static MouseRect mouse_rects[];
    static void initialized();
    static void releasing();
};

// The enable word: one signed 32-bit integer, 1 enables the buttons.
constexpr const char* enable_mapping_name = "LIMITSELMAP";
constexpr uint32_t enable_word_size = sizeof(int32_t);
constexpr int32_t enabled = 1;

constexpr int32_t press_age_limit = 500;  // press_age counts up to here and holds
constexpr int32_t lamp_hold_cycles = 100; // a lit lamp survives lever moves this long

constexpr uint32_t event_takeoff_go_around = 0x10145;
constexpr uint32_t event_thrust_rating = 0x100A1;
constexpr uint32_t flex_takeoff_rating = 12300;
constexpr uint32_t max_continuous_rating = 16400;
constexpr uint32_t climb_rating = 9840;
constexpr uint32_t cruise_rating = 11152;

enum Button { takeoff, flex_takeoff, go_around, max_continuous, climb, cruise, button_count };

// Simulator variables, in the order they are bound.
ModuleVar lever_position = {.token = 0x80};  // a change puts the lamps out
ModuleVar takeoff_gate = {.token = 0x7B};    // T.O. and GA act only when not 0
ModuleVar lamp_hold = {.token = 0x7C};       // exactly 1.0 keeps the lamps lit

// Panel state, module-wide: it survives kill and initialize.
int32_t lamp_states[button_count] = {};  // 1 = lit; at most one is lit
int32_t press_age = 0;                   // cycles since the last accepted press
int32_t last_whole_value = 0;            // the lever of the cycle before, truncated toward zero

// The mapping is opened once and kept while the module is loaded, so every initialize maps
// the same memory without piling up handles; unloading the module closes it.
struct MappingHandle {
    HANDLE handle = nullptr;
    MappingHandle() = default;
    MappingHandle(const MappingHandle&) = delete;
    MappingHandle& operator=(const MappingHandle&) = delete;
    ~MappingHandle() {
        if (handle) CloseHandle(handle);
    }
};
MappingHandle mapping_handle;
// Mapped at initialize, unmapped at kill; empty when the memory could not be mapped. The
// outside party may write the word at any moment, so every read goes to memory.
const volatile int32_t* enable_view = nullptr;

double GAUGE_CALL flex_takeoff_lamp_value(ModuleVar*);
double GAUGE_CALL max_continuous_lamp_value(ModuleVar*);
double GAUGE_CALL cruise_lamp_value(ModuleVar*);
double GAUGE_CALL climb_lamp_value(ModuleVar*);
double GAUGE_CALL go_around_lamp_value(ModuleVar*);
double GAUGE_CALL takeoff_lamp_value(ModuleVar*);

// ---- Element tree: the panel face and the six lamps, each over the one before ----

FailureRecord rating_failures[] = {{1, 2, 0}, {1, 2, 0}, {0, 0, 0}};

constexpr uint32_t lamp_flags = image_see_through | image_simulator_2 | image_lit;

// A lamp: picture 0 (bitmap_id) is dark, picture 1 (bitmap_id + 3) is the lit button.
constexpr ElementIcon lamp(uint32_t bitmap_id, int32_t x, int32_t y, ElementHeader** children,
                           ElementCallback callback, uint32_t source_token = 0) {
    return {
        .header = {.kind = kind_icon, .bitmap_id = bitmap_id, .position_x = x, .position_y = y,
                   .gauge = &RatingPanel::header, .children = children, .failures = rating_failures,
                   .image_flags = lamp_flags},
        .source = {.token = source_token},
        .callback = callback,
        .state_mode = 0,
        .state_factor = 1.0,
        .state_count = 2,
    };
}

extern ElementIcon flex_takeoff_lamp;
extern ElementIcon max_continuous_lamp;
extern ElementIcon cruise_lamp;
extern ElementIcon climb_lamp;
extern ElementIcon go_around_lamp;
extern ElementIcon takeoff_lamp;

ElementHeader* rating_background_children[] = {&flex_takeoff_lamp.header, nullptr};
ElementStatic rating_background = {
    .header = {.kind = kind_static, .bitmap_id = 0xFF, .position_x = 0, .position_y = 0,
               .gauge = &RatingPanel::header, .children = rating_background_children,
               .failures = rating_failures, .image_flags = image_see_through},
};

ElementHeader* flex_takeoff_lamp_children[] = {&max_continuous_lamp.header, nullptr};
constinit ElementIcon flex_takeoff_lamp = lamp(0x6000, 58, 1, flex_takeoff_lamp_children, flex_takeoff_lamp_value);

ElementHeader* max_continuous_lamp_children[] = {&cruise_lamp.header, nullptr};
constinit ElementIcon max_continuous_lamp = lamp(0x5000, 1, 56, max_continuous_lamp_children, max_continuous_lamp_value);

ElementHeader* cruise_lamp_children[] = {&climb_lamp.header, nullptr};
constinit ElementIcon cruise_lamp = lamp(0x4000, 113, 56, cruise_lamp_children, cruise_lamp_value);

ElementHeader* climb_lamp_children[] = {&go_around_lamp.header, nullptr};
constinit ElementIcon climb_lamp = lamp(0x3000, 59, 56, climb_lamp_children, climb_lamp_value);

ElementHeader* go_around_lamp_children[] = {&takeoff_lamp.header, nullptr};
constinit ElementIcon go_around_lamp = lamp(0x2000, 111, 1, go_around_lamp_children, go_around_lamp_value);

// Its source variable (token 1) is handed to the callback, which does not read it.
constinit ElementIcon takeoff_lamp = lamp(0x1000, 2, 1, nullptr, takeoff_lamp_value, 1);

ElementHeader* elements[] = {&rating_background.header, nullptr};

// ---- Lamps ----

double lamp_value(Button button) { return lamp_states[button]; }

void light_only(Button lit) {
    for (int button = 0; button < button_count; ++button) lamp_states[button] = button == lit ? 1 : 0;
}

void put_out_lamps() {
    for (int32_t& state : lamp_states) state = 0;
}

// ---- Callbacks ----

double GAUGE_CALL flex_takeoff_lamp_value(ModuleVar*) { return lamp_value(flex_takeoff); }
double GAUGE_CALL max_continuous_lamp_value(ModuleVar*) { return lamp_value(max_continuous); }
double GAUGE_CALL cruise_lamp_value(ModuleVar*) { return lamp_value(cruise); }
double GAUGE_CALL climb_lamp_value(ModuleVar*) { return lamp_value(climb); }
double GAUGE_CALL go_around_lamp_value(ModuleVar*) { return lamp_value(go_around); }

// Called once per cycle, last of the six: it ages the last press and watches the lever.
// A lever value with a fraction never equals its own truncation, so it counts as moving in
// every cycle.
double GAUGE_CALL takeoff_lamp_value(ModuleVar*) {
    if (press_age < press_age_limit) ++press_age;
    panel::refresh_host_var(&lever_position);
    panel::refresh_host_var(&lamp_hold);
    const double lever = lever_position.value;
    if (!is_exactly_one(lamp_hold) && press_age > lamp_hold_cycles && lever != static_cast<double>(last_whole_value))
        put_out_lamps();
    // Truncation with a defined result for NaN and for values beyond 32 bits.
    last_whole_value = saturate<int32_t>(lever);
    return lamp_value(takeoff);
}

// ---- Buttons ----

bool panel_enabled() { return enable_view && *enable_view == enabled; }

// T.O. and GA: they need the gate variable to be a number other than 0.
void gated_press(Button button) {
    if (!panel_enabled()) return;
    panel::refresh_host_var(&takeoff_gate);
    const double gate = takeoff_gate.value;
    if (gate == 0.0 || gate != gate) return;
    press_age = 0;
    light_only(button);
    panel::send_key_event(event_takeoff_go_around, 1);
}

// TO FLX, MCT, CL and CR: each sends its thrust rating.
void rating_press(Button button, uint32_t rating) {
    if (!panel_enabled()) return;
    panel::send_key_event(event_thrust_rating, rating);
    press_age = 0;
    light_only(button);
}

uint32_t GAUGE_CALL takeoff_press(const int32_t*, uint32_t) {
    gated_press(takeoff);
    return 0;
}
uint32_t GAUGE_CALL flex_takeoff_press(const int32_t*, uint32_t) {
    rating_press(flex_takeoff, flex_takeoff_rating);
    return 0;
}
uint32_t GAUGE_CALL go_around_press(const int32_t*, uint32_t) {
    gated_press(go_around);
    return 0;
}
uint32_t GAUGE_CALL max_continuous_press(const int32_t*, uint32_t) {
    rating_press(max_continuous, max_continuous_rating);
    return 0;
}
uint32_t GAUGE_CALL climb_press(const int32_t*, uint32_t) {
    rating_press(climb, climb_rating);
    return 0;
}
uint32_t GAUGE_CALL cruise_press(const int32_t*, uint32_t) {
    rating_press(cruise, cruise_rating);
    return 0;
}

// ---- The enable word ----

// Opens the mapping on the first initialize (an existing one of that name is opened, else one
// of 4 zero bytes is created) and maps a view of the word. A view is asked for exactly the
// word's 4 bytes, so memory too small to hold it is never mapped.
void map_enable_word() {
    if (!mapping_handle.handle)
        mapping_handle.handle =
            CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, enable_word_size, enable_mapping_name);
    if (mapping_handle.handle && !enable_view)
        enable_view = static_cast<const volatile int32_t*>(
            MapViewOfFile(mapping_handle.handle, FILE_MAP_WRITE, 0, 0, enable_word_size));
}

void unmap_enable_word() {
    if (enable_view) UnmapViewOfFile(const_cast<const int32_t*>(enable_view));
    enable_view = nullptr;
}

// ---- Routines ----

void RatingPanel::initialized() {
    map_enable_word();
    panel::init_host_var(&lever_position);
    panel::init_host_var(&takeoff_gate);
    panel::init_host_var(&lamp_hold);
}

void RatingPanel::releasing() { unmap_enable_word(); }

// One parent area per button, holding the button's press area at (0, 0) within it.
constexpr int32_t button_size = 50;
constexpr MouseRect button_area(MouseCallback press) {
    return mouse_child_box(0, 0, button_size, button_size, cursor_push, mouse_left_click, press);
}

MouseRect RatingPanel::mouse_rects[] = {
    mouse_parent_box(0, 0, 0, 0),
    mouse_parent_box(1, 3, button_size, button_size), button_area(takeoff_press), mouse_closer(),
    mouse_parent_box(58, 3, button_size, button_size), button_area(flex_takeoff_press), mouse_closer(),
    mouse_parent_box(111, 3, button_size, button_size), button_area(go_around_press), mouse_closer(),
    mouse_parent_box(1, 58, button_size, button_size), button_area(max_continuous_press), mouse_closer(),
    mouse_parent_box(58, 58, button_size, button_size), button_area(climb_press), mouse_closer(),
    mouse_parent_box(111, 58, button_size, button_size), button_area(cruise_press), mouse_closer(),
    mouse_closer(),
    mouse_list_end(),
};

GaugeHeader RatingPanel::header = {
    .header_version = header_version_610,
    .name = "limitsel",
    .elements = elements,
    GAUGE_ROUTINES(RatingPanel),
    .nominal_width = 100,
};

}  // namespace

GAUGE_MODULE(&RatingPanel::header, linkage_version_610)

// Engine fire panel: two fire handles, two extinguisher bottles, AGENT 1 LOW and AGENT 2 LOW
// lights, two fire-loop tests and a fire bell cut-out. The panel starts its own engine
// fires when the aircraft is inside one of five windows of tokens 0x4A and 0x51 with that
// engine running above 200; token 0x05 decides which engine burns. A burning engine lights
// its handle and rings its bell every 41 cycles; turning its handle to a full bottle puts
// the fire out.
//
// The callbacks run inside update_elements and the variables are refreshed after it, so
// every rule sees the values of the previous cycle.
#include <cstdint>
#include <limits>

#include "gauge.h"
#include "sound.h"

namespace {

struct FirePanel : GaugeHooks {
    static GaugeHeader header;
    static MouseRect mouse_rects[];
    static void initialized();
    static void updated();
    static void releasing();
};

// Both bounds of every window are exclusive.
struct FireWindow {
    double low_4a, high_4a, low_51, high_51;
};
constexpr FireWindow fire_windows[] = {
    {28500, 28700, 260, 265},
    {5200, 5400, 10, 15},
    {8400, 8700, 195, 200},
    {19300, 19600, 70, 85},
    {36700, 37000, 325, 330},
};

constexpr double lowest_running_engine = 200.0;  // an engine burns only above this
constexpr int32_t bell_interval = 40;            // the bell rings when the count passes this
constexpr int32_t test_lit_cycles = 105;         // a loop test shows lit below this count
constexpr int32_t test_ended_count = 110;
constexpr int32_t agent_low_count = 90;          // an AGENT LOW light comes on past this count
constexpr int32_t agent_cap_from = 95;
constexpr int32_t agent_cap = 100;
constexpr uint32_t left_fire_event = 0x101C3;
constexpr uint32_t right_fire_event = 0x101C8;

constexpr double shown_none = -1.0;
constexpr double handle_turned_1 = 1.0;
constexpr double handle_turned_2 = 2.0;
constexpr double handle_lit = 3.0;
constexpr double rest_shown = 1.0;
constexpr double light_lit = 0.0;

// Simulator variables, in the order they are bound and refreshed.
ModuleVar window_position = {.token = 0x4A};  // first coordinate of the fire windows
ModuleVar heading = {.token = 0x51};          // second coordinate of the fire windows
ModuleVar side_selector = {.token = 0x05};    // 0 to 30 a left fire, 31 to 59 a right one
ModuleVar left_engine = {.token = 0x88};
ModuleVar right_engine = {.token = 0xAB};

// Panel state: lives as long as the module, untouched by initialize and kill.
int32_t left_fire = 0, right_fire = 0;
int32_t left_fire_latch = 0, right_fire_latch = 0;
int32_t left_bell_count = bell_interval, right_bell_count = bell_interval;
int32_t bell_cutout = 0;
int32_t left_turned_1 = 0, left_turned_2 = 0, right_turned_1 = 0, right_turned_2 = 0;
int32_t bottle1_used = 0, bottle2_used = 0;
int32_t agent1_count = 0, agent2_count = 0;
int32_t left_test = 0, right_test = 0;
int32_t left_test_count = 0, right_test_count = 0;
SoundClip* left_bell_sound = nullptr;
SoundClip* right_bell_sound = nullptr;
SoundClip* test_sound = nullptr;
HWND owner_window = nullptr;

// One engine's share of the state, so that both handles run the same rules.
struct Engine {
    int32_t& fire;
    int32_t& fire_latch;
    int32_t& bell_count;
    int32_t& turned_1;
    int32_t& turned_2;
    int32_t& test;
    int32_t& test_count;
    SoundClip*& bell_sound;
    const ModuleVar& engine_variable;  // must be above 200 for a fire
    double lowest_selector, highest_selector;
    const int32_t& other_fire;
    const int32_t& other_fire_latch;
    uint32_t fire_event;
};

Engine left = {left_fire, left_fire_latch, left_bell_count, left_turned_1, left_turned_2, left_test,
               left_test_count, left_bell_sound, left_engine, 0.0, 30.0, right_fire, right_fire_latch,
               left_fire_event};
Engine right = {right_fire, right_fire_latch, right_bell_count, right_turned_1, right_turned_2, right_test,
                right_test_count, right_bell_sound, right_engine, 31.0, 59.0, left_fire, left_fire_latch,
                right_fire_event};

double GAUGE_CALL agent2_light_value(ModuleVar*);
double GAUGE_CALL agent1_light_value(ModuleVar*);
double GAUGE_CALL right_rest_value(ModuleVar*);
double GAUGE_CALL right_handle_value(ModuleVar*);
double GAUGE_CALL left_rest_value(ModuleVar*);
double GAUGE_CALL left_handle_value(ModuleVar*);

// ---- Element tree: a chain, each element the only child of the one before ----

FailureRecord icon_failures[] = {{1, 3, 0}, {0, 0, 0}};

extern ElementIcon agent2_light;
extern ElementIcon agent1_light;
extern ElementIcon right_handle_rest;
extern ElementIcon right_handle;
extern ElementIcon left_handle_rest;
extern ElementIcon left_handle;

ElementHeader* panel_background_children[] = {&agent2_light.header, nullptr};
ElementStatic panel_background = {
    .header = {.kind = kind_static, .bitmap_id = 0xFF, .position_x = 0, .position_y = 0,
               .gauge = &FirePanel::header, .children = panel_background_children, .image_flags = image_see_through},
};

ElementHeader* agent2_light_children[] = {&agent1_light.header, nullptr};
ElementIcon agent2_light = {
    .header = {.kind = kind_icon, .bitmap_id = 0x1210, .position_x = 135, .position_y = 41,
               .gauge = &FirePanel::header, .children = agent2_light_children, .failures = icon_failures,
               .image_flags = image_see_through | image_simulator_2 | image_lit},
    .source = {.token = 0},
    .callback = agent2_light_value,
    .state_count = 1,
};

ElementHeader* agent1_light_children[] = {&right_handle_rest.header, nullptr};
ElementIcon agent1_light = {
    .header = {.kind = kind_icon, .bitmap_id = 0x1200, .position_x = 135, .position_y = 10,
               .gauge = &FirePanel::header, .children = agent1_light_children, .failures = icon_failures,
               .image_flags = image_see_through | image_simulator_2 | image_lit},
    .source = {.token = 0},
    .callback = agent1_light_value,
    .state_count = 1,
};

ElementHeader* right_handle_rest_children[] = {&right_handle.header, nullptr};
ElementIcon right_handle_rest = {
    .header = {.kind = kind_icon, .bitmap_id = 0x1100, .position_x = 205, .position_y = 0,
               .gauge = &FirePanel::header, .children = right_handle_rest_children, .failures = icon_failures,
               .image_flags = image_see_through | image_simulator_2},
    .source = {.token = 0},
    .callback = right_rest_value,
    .state_count = 1,
};

ElementHeader* right_handle_children[] = {&left_handle_rest.header, nullptr};
ElementIcon right_handle = {
    .header = {.kind = kind_icon, .bitmap_id = 0x1100, .position_x = 205, .position_y = 0,
               .gauge = &FirePanel::header, .children = right_handle_children, .failures = icon_failures,
               .image_flags = image_see_through | image_simulator_2 | image_lit},
    .source = {.token = 0},
    .callback = right_handle_value,
    .state_count = 4,
};

ElementHeader* left_handle_rest_children[] = {&left_handle.header, nullptr};
ElementIcon left_handle_rest = {
    .header = {.kind = kind_icon, .bitmap_id = 0x1000, .position_x = -34, .position_y = 0,
               .gauge = &FirePanel::header, .children = left_handle_rest_children, .failures = icon_failures,
               .image_flags = image_see_through | image_simulator_2},
    .source = {.token = 0},
    .callback = left_rest_value,
    .state_count = 1,
};

ElementIcon left_handle = {
    .header = {.kind = kind_icon, .bitmap_id = 0x1000, .position_x = -34, .position_y = 0,
               .gauge = &FirePanel::header, .children = nullptr, .failures = icon_failures,
               .image_flags = image_see_through | image_simulator_2 | image_lit},
    .source = {.token = 0},
    .callback = left_handle_value,
    .state_count = 4,
};

ElementHeader* elements[] = {&panel_background.header, nullptr};

// ---- Rules ----

// Counts stop at the largest count rather than wrapping.
void count_up(int32_t& count) {
    if (count < std::numeric_limits<int32_t>::max()) ++count;
}

bool inside_fire_window() {
    const double x = window_position.value, y = heading.value;
    for (const FireWindow& window : fire_windows)
        if (x > window.low_4a && x < window.high_4a && y > window.low_51 && y < window.high_51) return true;
    return false;
}

// A fire breaks out in a fire window, with the engine running, the other engine never
// having burned, and the side selector on this engine's side.
bool fire_breaks_out(const Engine& side) {
    const double selector = side_selector.value;
    return inside_fire_window() && side.engine_variable.value > lowest_running_engine && !side.other_fire &&
           !side.other_fire_latch && selector >= side.lowest_selector && selector <= side.highest_selector;
}

double handle_value(Engine& side) {
    if (side.turned_1) return handle_turned_1;
    if (side.turned_2) return handle_turned_2;
    if (fire_breaks_out(side)) side.fire = side.fire_latch = 1;
    if (side.fire) count_up(side.bell_count);
    if (side.bell_count > bell_interval && !bell_cutout) {
        play_sound(owner_window, side.bell_sound);
        side.bell_count = 0;
    }
    if (side.test) count_up(side.test_count);
    if ((side.test_count < test_lit_cycles && side.test) || side.fire) return handle_lit;
    if (side.test_count > test_lit_cycles) {
        side.test = 0;
        side.test_count = test_ended_count;
    }
    return shown_none;
}

double rest_value(const Engine& side) { return side.turned_1 || side.turned_2 || side.fire ? shown_none : rest_shown; }

// An AGENT LOW light counts the cycles with a handle at its bottle's position, and shows
// during its side's loop test.
double agent_light_value(int32_t& count, bool handle_at_bottle, const Engine& tested) {
    if (handle_at_bottle) ++count;
    if (count > agent_cap_from) count = agent_cap;
    if (count > agent_low_count) return light_lit;
    if (tested.test_count < test_lit_cycles && tested.test) return light_lit;
    return shown_none;
}

// ---- Element callbacks, in the order the simulator calls them ----

double GAUGE_CALL agent2_light_value(ModuleVar*) {
    return agent_light_value(agent2_count, left_turned_2 || right_turned_2, right);
}
double GAUGE_CALL agent1_light_value(ModuleVar*) {
    return agent_light_value(agent1_count, left_turned_1 || right_turned_1, left);
}
double GAUGE_CALL right_rest_value(ModuleVar*) { return rest_value(right); }
double GAUGE_CALL right_handle_value(ModuleVar*) { return handle_value(right); }
double GAUGE_CALL left_rest_value(ModuleVar*) { return rest_value(left); }
double GAUGE_CALL left_handle_value(ModuleVar*) { return handle_value(left); }

// ---- Mouse functions ----

void start_loop_test(Engine& side) {
    side.test = 1;
    play_sound(owner_window, test_sound);
    side.test_count = 0;
}

// Turning a burning engine's handle moves it to the bottle's position; a full bottle is
// discharged by any turn to its position and puts the fire out.
void turn_handle(Engine& side, int32_t& turned, int32_t& turned_other, int32_t& bottle_used) {
    if (side.fire) turned = 1;
    if (!bottle_used) {
        side.fire = 0;
        bottle_used = 1;
    }
    turned_other = 0;
}

void pull_handle(const Engine& side) {
    if (side.fire) panel::send_key_event(side.fire_event, 1);
}

uint32_t GAUGE_CALL loop_test_a(const int32_t*, uint32_t) {
    start_loop_test(left);
    return 0;
}
uint32_t GAUGE_CALL loop_test_b(const int32_t*, uint32_t) {
    start_loop_test(right);
    return 0;
}
uint32_t GAUGE_CALL left_handle_reset(const int32_t*, uint32_t) {
    left_turned_1 = left_turned_2 = 0;
    return 0;
}
uint32_t GAUGE_CALL left_turn_1(const int32_t*, uint32_t) {
    turn_handle(left, left_turned_1, left_turned_2, bottle1_used);
    return 0;
}
uint32_t GAUGE_CALL left_turn_2(const int32_t*, uint32_t) {
    turn_handle(left, left_turned_2, left_turned_1, bottle2_used);
    return 0;
}
uint32_t GAUGE_CALL left_handle_pull(const int32_t*, uint32_t) {
    pull_handle(left);
    return 0;
}
uint32_t GAUGE_CALL right_handle_reset(const int32_t*, uint32_t) {
    right_turned_1 = right_turned_2 = 0;
    return 0;
}
uint32_t GAUGE_CALL right_turn_1(const int32_t*, uint32_t) {
    turn_handle(right, right_turned_1, right_turned_2, bottle1_used);
    return 0;
}
uint32_t GAUGE_CALL right_turn_2(const int32_t*, uint32_t) {
    turn_handle(right, right_turned_2, right_turned_1, bottle2_used);
    return 0;
}
uint32_t GAUGE_CALL right_handle_pull(const int32_t*, uint32_t) {
    pull_handle(right);
    return 0;
}
uint32_t GAUGE_CALL bell_off_press(const int32_t*, uint32_t) {
    stop_sound(owner_window, left_bell_sound);
    stop_sound(owner_window, right_bell_sound);
    bell_cutout = bell_cutout == 1 ? 0 : 1;
    return 0;
}

// ---- Routines ----

void FirePanel::initialized() {
    owner_window = GetActiveWindow();
    left_bell_sound = load_sound(owner_window, ".\\Sound\\fireleft.wav");
    right_bell_sound = load_sound(owner_window, ".\\Sound\\firerite.wav");
    test_sound = load_sound(owner_window, ".\\Sound\\firetest.wav");
    panel::init_host_var(&window_position);
    panel::init_host_var(&heading);
    panel::init_host_var(&side_selector);
    panel::init_host_var(&left_engine);
    panel::init_host_var(&right_engine);
}

void FirePanel::updated() {
    panel::refresh_host_var(&window_position);
    panel::refresh_host_var(&heading);
    panel::refresh_host_var(&side_selector);
    panel::refresh_host_var(&left_engine);
    panel::refresh_host_var(&right_engine);
}

void FirePanel::releasing() {
    unload_sound(owner_window, test_sound);
    unload_sound(owner_window, right_bell_sound);
    unload_sound(owner_window, left_bell_sound);
    test_sound = right_bell_sound = left_bell_sound = nullptr;
}

constexpr uint32_t click = mouse_left_click;
constexpr MouseCursor push_cursor = cursor_push, turn_cursor = cursor_increase, reset_cursor = cursor_decrease;

MouseRect FirePanel::mouse_rects[] = {
    mouse_parent_box(0, 0, 0, 0),
    mouse_child_box(82, 110, 36, 36, push_cursor, click, loop_test_a),
    mouse_child_box(215, 106, 36, 36, push_cursor, click, loop_test_b),
    mouse_child_box(26, 4, 42, 15, reset_cursor, click, left_handle_reset),
    mouse_child_box(4, 4, 21, 68, turn_cursor, click, left_turn_1),
    mouse_child_box(69, 4, 21, 68, turn_cursor, click, left_turn_2),
    mouse_child_box(25, 22, 43, 161, push_cursor, click, left_handle_pull),
    mouse_child_box(270, 4, 42, 15, reset_cursor, click, right_handle_reset),
    mouse_child_box(248, 4, 21, 68, turn_cursor, click, right_turn_1),
    mouse_child_box(313, 4, 21, 68, turn_cursor, click, right_turn_2),
    mouse_child_box(269, 22, 43, 161, push_cursor, click, right_handle_pull),
    mouse_child_box(149, 111, 35, 35, push_cursor, click, bell_off_press),
    mouse_closer(),
    mouse_list_end(),
};

GaugeHeader FirePanel::header = {
    .header_version = header_version_610,
    .name = "extinguisher",
    .elements = elements,
    GAUGE_ROUTINES(FirePanel),
    .nominal_width = 100,
};

}  // namespace

GAUGE_MODULE(&FirePanel::header, linkage_version_610)

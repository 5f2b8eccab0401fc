// The records a gauge module shares with the simulator: module linkage, import table,
// gauge header, element kinds, failure lists, needle tables, variables and mouse lists.
//
// Layout rule: 4-byte packing, fields in the simulator's order. On a 32-bit target every
// word is 32 bits and each size and offset below is asserted. On a 64-bit target the same
// order and packing hold, and exactly the fields that hold an address grow to 8 bytes, so
// any tool that knows this rule can read a module built for either.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define GAUGE_CALL __stdcall
#else
#define GAUGE_CALL
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define GAUGE_LAYOUT_32 1
#else
#define GAUGE_LAYOUT_32 0
#endif

// Checks a size or offset of the simulator's 32-bit layout; silent on 64-bit targets.
#if GAUGE_LAYOUT_32
#define GAUGE_LAYOUT(expr) static_assert(expr, #expr)
#else
#define GAUGE_LAYOUT(expr) static_assert(true)
#endif

#pragma pack(push, 4)

struct GaugeHeader;
struct ElementHeader;
struct PanelServices;

// ---- Variables (a simulator variable by token, or a named variable through `pointer`) ----

struct ModuleVar {
    uint32_t token{};     // simulator variable number; 0 for none
    void* pointer{};      // simulator; after init_named_var, the named variable's storage
    uint32_t var_type{};  // simulator
    double value{};       // current value, made current by a refresh
    double previous{};    // simulator
};
GAUGE_LAYOUT(sizeof(ModuleVar) == 28);
GAUGE_LAYOUT(offsetof(ModuleVar, pointer) == 4);
GAUGE_LAYOUT(offsetof(ModuleVar, var_type) == 8);
GAUGE_LAYOUT(offsetof(ModuleVar, value) == 12);
GAUGE_LAYOUT(offsetof(ModuleVar, previous) == 20);

// Type codes of named-variable storage.
inline constexpr uint32_t named_int32 = 0x13;
inline constexpr uint32_t named_float64 = 0x21;

// ---- Callbacks ----

using ElementCallback = double(GAUGE_CALL*)(ModuleVar* channel);
using TextCallback = double(GAUGE_CALL*)(double unused);
using MouseCallback = uint32_t(GAUGE_CALL*)(const int32_t point[2], uint32_t mouse_flags);
using GaugeServiceCallback = void(GAUGE_CALL*)(uint32_t, uint32_t service_id, uint32_t);

using QueryRoutine = uint32_t(GAUGE_CALL*)();
using ArgRoutine = void(GAUGE_CALL*)(uint32_t opaque);
using PlainRoutine = void(GAUGE_CALL*)();

// ---- Mouse rectangles ----

enum MouseRectType : uint32_t {
    mouse_end = 0,
    mouse_parent = 1,
    mouse_child = 2,
    mouse_close = 3,
};

// Mouse flags: the events that call a child area's callback. The knob halves also take
// 0x00200000 and the lever halves 0x00800000, events whose meaning is the simulator's.
inline constexpr uint32_t mouse_left_click = 0x20000000;
inline constexpr uint32_t mouse_knob_event = 0x00200000;
inline constexpr uint32_t mouse_lever_event = 0x00800000;

// Cursors the simulator shows over a child area; parents, closers and the end show none.
enum MouseCursor : int32_t {
    cursor_none = -1,
    cursor_increase = 1,  // increases, or turns one way
    cursor_decrease = 2,  // decreases, or turns the other way
    cursor_push = 5,      // buttons, switches, levers
};

struct MouseRect {
    uint32_t rect_type{};
    int32_t box_x{}, box_y{};  // relative to the enclosing parent's box
    int32_t box_width{}, box_height{};
    int32_t cursor{};
    uint32_t help_id{};
    uint32_t mouse_flags{};
    uint32_t event_id{};
    MouseCallback mouse_callback{};
    uint32_t reserved{};
};
GAUGE_LAYOUT(sizeof(MouseRect) == 44);
GAUGE_LAYOUT(offsetof(MouseRect, cursor) == 20);
GAUGE_LAYOUT(offsetof(MouseRect, mouse_flags) == 28);
GAUGE_LAYOUT(offsetof(MouseRect, mouse_callback) == 36);

// ---- Module boundary ----

struct ModuleLinkage {
    uint32_t module_id{};  // 0x13
    PlainRoutine module_init{};
    PlainRoutine module_deinit{};
    uint32_t reserved[2]{};
    uint32_t linkage_version{};  // 0, or 0x800 for a version-800 module
    GaugeHeader* gauges[2]{};    // one gauge, then null
};
GAUGE_LAYOUT(offsetof(ModuleLinkage, linkage_version) == 20);
GAUGE_LAYOUT(offsetof(ModuleLinkage, gauges) == 24);

struct ImportTableEntry {
    uint32_t id{};  // 0x0F: the panel services; 0 ends the table
    PanelServices* pointer{};
};
GAUGE_LAYOUT(sizeof(ImportTableEntry) == 8);

inline constexpr uint32_t import_panel_services = 0x0F;
inline constexpr uint32_t module_id_gauges = 0x13;        // ModuleLinkage::module_id of every module
inline constexpr uint32_t linkage_version_610 = 0;        // ModuleLinkage::linkage_version
inline constexpr uint32_t linkage_version_800 = 0x800;

struct GaugeHeader {
    uint32_t header_version{};  // 610 or 800
    const char* name{};
    ElementHeader** elements{};  // only the first entry, the root, is read
    QueryRoutine query_routine{};
    ArgRoutine install_routine{};
    PlainRoutine initialize_routine{};
    PlainRoutine update_routine{};
    ArgRoutine generate_routine{};
    PlainRoutine draw_routine{};
    PlainRoutine kill_routine{};
    uint32_t reserved0{};
    uint32_t nominal_width{};
    uint32_t reserved1[8]{};
    MouseRect* mouse_rects{};               // version 800 only
    GaugeServiceCallback gauge_callback{};  // version 800 only
};
GAUGE_LAYOUT(sizeof(GaugeHeader) == 88);
GAUGE_LAYOUT(offsetof(GaugeHeader, query_routine) == 12);
GAUGE_LAYOUT(offsetof(GaugeHeader, kill_routine) == 36);
GAUGE_LAYOUT(offsetof(GaugeHeader, nominal_width) == 44);
GAUGE_LAYOUT(offsetof(GaugeHeader, mouse_rects) == 80);
GAUGE_LAYOUT(offsetof(GaugeHeader, gauge_callback) == 84);

// The version-800 header: the version-610 header and 27 words the simulator owns.
struct GaugeHeader800 {
    GaugeHeader header{};
    uint32_t reserved[27]{};
};
GAUGE_LAYOUT(sizeof(GaugeHeader800) == 196);

inline constexpr uint32_t header_version_610 = 610;
inline constexpr uint32_t header_version_800 = 800;

// ---- Elements ----

enum ElementKind : uint32_t {
    kind_static = 0,
    kind_needle = 1,
    kind_string = 2,
    kind_slider = 3,
    kind_icon = 4,
    kind_moving_image = 5,
    kind_sprite = 6,
};

// Image flags. The gauges change only the hidden bit; the others they hand over as the panel
// expects, the three unnamed ones with a meaning that is the simulator's.
inline constexpr uint32_t image_see_through = 0x00000001;  // pure black is not drawn
inline constexpr uint32_t image_simulator_2 = 0x00000002;
inline constexpr uint32_t image_lit = 0x00000004;  // the picture gives its own light
inline constexpr uint32_t image_simulator_80 = 0x00000080;
inline constexpr uint32_t image_simulator_4000 = 0x00004000;
inline constexpr uint32_t image_hidden = 0x40000000;

inline constexpr uint32_t no_bitmap = 0xFFFFFFFF;

struct FailureRecord {
    uint32_t key{};  // 0 ends the list
    uint32_t action{};
    uint32_t reserved{};
};
GAUGE_LAYOUT(sizeof(FailureRecord) == 12);

// Where a needle points on the dial (gauge coordinates) when its value equals `value`.
struct NonlinearityPoint {
    int32_t x{}, y{};
    double value{};
    double angle{};  // simulator
};
static_assert(sizeof(NonlinearityPoint) == 24);

struct ElementHeader {
    uint32_t kind{};
    uint32_t bitmap_id{};
    int32_t position_x{}, position_y{};  // gauge coordinates; a needle's pivot on the dial
    int32_t last_x{}, last_y{};          // simulator
    int32_t offset_x{}, offset_y{};      // a point in the element's own bitmap
    GaugeHeader* gauge{};
    void* link{};                  // simulator
    ElementHeader** children{};    // null-terminated, or null
    FailureRecord* failures{};     // ended by a zero record, or null
    uint32_t image_flags{};
    uint32_t extra_flags{};
    uint32_t reserved{};
};
GAUGE_LAYOUT(sizeof(ElementHeader) == 60);
GAUGE_LAYOUT(offsetof(ElementHeader, gauge) == 32);
GAUGE_LAYOUT(offsetof(ElementHeader, children) == 40);
GAUGE_LAYOUT(offsetof(ElementHeader, image_flags) == 48);

// The simulator's image record, attached to a static by install_elements.
struct ImageRecord {
    uint32_t bitmap_id{};
    int32_t width{};   // byte 4 on every target
    int32_t height{};  // byte 8 on every target
};

struct ElementStatic {
    ElementHeader header{};
    ImageRecord* image{};  // simulator
    uint32_t simulator[4]{};
};
GAUGE_LAYOUT(sizeof(ElementStatic) == 80);

struct ElementNeedle {
    ElementHeader header{};
    ModuleVar source{};
    ElementCallback callback{};
    uint32_t simulator0[3]{};
    int32_t needle_point_x{}, needle_point_y{};
    NonlinearityPoint* points{};
    uint32_t point_count{};
    int32_t turn_limit{};
    uint32_t simulator1[25]{};
};
GAUGE_LAYOUT(sizeof(ElementNeedle) == 224);
GAUGE_LAYOUT(offsetof(ElementNeedle, callback) == 60 + 7 * 4);
GAUGE_LAYOUT(offsetof(ElementNeedle, needle_point_x) == 60 + 11 * 4);
GAUGE_LAYOUT(offsetof(ElementNeedle, points) == 60 + 13 * 4);
GAUGE_LAYOUT(offsetof(ElementNeedle, turn_limit) == 60 + 15 * 4);

struct ElementString {
    ElementHeader header{};
    ModuleVar sources[3]{};
    double simulator0[3]{};
    ElementCallback source_callbacks[3]{};
    TextCallback text_callback{};
    char* text{};  // simulator: the buffer text_callback writes into
    uint32_t reserved0{};
    int32_t box_width{}, box_height{};
    uint32_t reserved1[2]{};
    uint32_t text_colour{};  // 0x00BBGGRR
    uint32_t back_colour{};
    uint32_t highlight_colour{};
    uint32_t reserved2[7]{};
    char font_face[32]{};
    uint32_t font_weight{};
    uint32_t font_charset{};
    uint32_t text_format{};
    uint32_t text_length{};  // characters shown
    uint32_t simulator1[4]{};
};
GAUGE_LAYOUT(sizeof(ElementString) == 312);
GAUGE_LAYOUT(offsetof(ElementString, source_callbacks) == 60 + 27 * 4);
GAUGE_LAYOUT(offsetof(ElementString, text_callback) == 60 + 30 * 4);
GAUGE_LAYOUT(offsetof(ElementString, box_width) == 60 + 33 * 4);
GAUGE_LAYOUT(offsetof(ElementString, text_colour) == 60 + 37 * 4);
GAUGE_LAYOUT(offsetof(ElementString, font_face) == 60 + 47 * 4);
GAUGE_LAYOUT(offsetof(ElementString, text_length) == 60 + 58 * 4);

struct SliderAxis {
    ModuleVar source{};
    ElementCallback callback{};
    double scale{};  // pixels per unit of value
    uint32_t reserved{};
};
GAUGE_LAYOUT(sizeof(SliderAxis) == 44);

struct ElementSlider {
    ElementHeader header{};
    SliderAxis x{}, y{};
    uint32_t simulator[5]{};
};
GAUGE_LAYOUT(sizeof(ElementSlider) == 168);

struct ElementIcon {
    ElementHeader header{};
    ModuleVar source{};
    ElementCallback callback{};
    uint32_t state_mode{};
    uint32_t reserved0{};
    double state_factor{};
    uint32_t reserved1{};
    uint32_t state_count{};  // number of pictures
    uint32_t simulator[5]{};
};
GAUGE_LAYOUT(sizeof(ElementIcon) == 136);
GAUGE_LAYOUT(offsetof(ElementIcon, state_factor) == 60 + 10 * 4);
GAUGE_LAYOUT(offsetof(ElementIcon, state_count) == 60 + 13 * 4);

struct MovingImageAxis {
    ModuleVar source{};
    ElementCallback callback{};
    double minimum{}, maximum{};
    uint32_t reserved{};
};
GAUGE_LAYOUT(sizeof(MovingImageAxis) == 52);

struct ElementMovingImage {
    ElementHeader header{};
    MovingImageAxis x{}, y{};
    uint32_t simulator[21]{};
};
GAUGE_LAYOUT(sizeof(ElementMovingImage) == 248);

struct SpriteChannel {
    ModuleVar source{};
    ElementCallback callback{};
    double scale{};
};
GAUGE_LAYOUT(sizeof(SpriteChannel) == 40);

struct ElementSprite {
    ElementHeader header{};
    SpriteChannel x{}, y{}, rotation{};
    float sprite_factor_x{}, sprite_factor_y{};
    int32_t sprite_point_x{}, sprite_point_y{};
    uint32_t simulator[31]{};
};
GAUGE_LAYOUT(sizeof(ElementSprite) == 320);
GAUGE_LAYOUT(offsetof(ElementSprite, sprite_factor_x) == 60 + 30 * 4);

// Version-800 elements.
struct ElementStatic800 {
    ElementHeader header{};
    uint32_t simulator[9]{};
};
GAUGE_LAYOUT(sizeof(ElementStatic800) == 96);

struct ElementIcon800 {
    ElementHeader header{};
    ModuleVar source{};
    ElementCallback unused_callback{};  // always null
    uint32_t state_mode{};
    uint32_t reserved0[4]{};
    uint32_t state_count{};
    uint32_t simulator0[4]{};
    ElementCallback callback{};
    uint32_t simulator1{};
};
GAUGE_LAYOUT(sizeof(ElementIcon800) == 140);
GAUGE_LAYOUT(offsetof(ElementIcon800, state_mode) == 60 + 8 * 4);
GAUGE_LAYOUT(offsetof(ElementIcon800, state_count) == 60 + 13 * 4);
GAUGE_LAYOUT(offsetof(ElementIcon800, callback) == 60 + 18 * 4);

#pragma pack(pop)

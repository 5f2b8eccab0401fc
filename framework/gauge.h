// What every gauge module is made of: the records, the panel calls, small helpers, and the
// fixed part of the seven gauge routines.
//
// A gauge declares a hooks struct that derives from GaugeHooks, names its header and mouse
// list, and defines only the hooks it adds work to; Routines<Hooks> supplies the routines
// that go into its header:
//
//   struct Oil : GaugeHooks {
//       static GaugeHeader header;
//       static MouseRect mouse_rects[];
//       static void initialized();   // after initialize_elements
//       static void updated();       // after update_elements
//   };
//   GaugeHeader Oil::header = {..., .query_routine = Routines<Oil>::query, ...};
//
// The calling contract, who calls what and when. The simulator calls a module on its one
// panel thread only; nothing in a module runs concurrently with anything else of the panel,
// so no module locks. The panel services each routine and callback may use are in panel.h,
// each with its own contract.
//
//   query, install, initialize   once per load, in that order, before the first cycle; the
//                                simulator may call initialize again later. They may allocate
//                                (the fire panel loads its sounds in initialize).
//   one cycle                    the version-800 gauge callback with service id 6, then
//                                update, generate and draw, once each per cycle. This is the
//                                per-cycle path: it allocates nothing, opens no file and writes
//                                nothing outside the module but its named storage.
//   element and text callbacks   only from inside update_elements, once per channel per cycle
//                                in tree order, hidden elements included; they may call
//                                refresh_host_var, read named storage and play or stop a
//                                loaded sound (the fire bell rings from one), never
//                                update_elements or a routine. Per-cycle path: no allocation.
//   mouse callbacks              between cycles, when the simulator delivers a click inside a
//                                registered child box; the point is relative to the box. They
//                                may call send_key_event, whose effects (the host's key
//                                listener among them) happen before it returns, and
//                                refresh_host_var; never a routine. No allocation.
//   kill                         once, when the gauge is unloaded; after it no callback runs.
//                                It gives back what install and initialize took.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "panel.h"

// ---- Hiding and showing: only the hidden bit changes ----

inline void hide(ElementHeader& element) { element.image_flags |= image_hidden; }
inline void show(ElementHeader& element) { element.image_flags &= ~image_hidden; }
inline void set_hidden(ElementHeader& element, bool hidden) { hidden ? hide(element) : show(element); }
inline bool is_hidden(const ElementHeader& element) { return (element.image_flags & image_hidden) != 0; }

// True when a variable holds exactly 1.0: its low word is 0 and its high word 0x3FF00000
// (the IEEE double 1.0).
inline bool is_exactly_one(const ModuleVar& var) {
    uint32_t words[2];
    std::memcpy(words, &var.value, sizeof words);
    return words[0] == 0 && words[1] == 0x3FF00000u;
}

// Float to integer with a defined result for every input: NaN gives 0 and values beyond
// the target's range give its nearest limit; others truncate toward zero.
template <class Int>
constexpr Int saturate(double value) {
    static_assert(std::is_integral_v<Int>);
    if (value != value) return 0;
    constexpr double low = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<Int>::max());
    if (value <= low) return std::numeric_limits<Int>::min();
    if (value >= high) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

// ---- Linkage helpers ----

inline void GAUGE_CALL module_nothing() {}

// ---- The gauge routines ----

// Default hooks: nothing beyond the fixed part. Each runs inside its routine and keeps that
// routine's contract (above).
struct GaugeHooks {
    // install: after install_elements, before the mouse calls (variables are bound here or
    // in initialize). Once per load; may allocate.
    static void installed_elements() {}
    // install: after the mouse lists are registered; registers named variables. Once per load.
    static void installed() {}
    // initialize: after initialize_elements; resets state, binds variables, opens what the
    // gauge uses (sounds, the shared word). May run again without a new install, so it opens
    // nothing twice; may allocate.
    static void initialized() {}
    // update: after update_elements, so every element callback of this cycle has run. Per
    // cycle: no allocation; may refresh variables.
    static void updated() {}
    // kill: before the mouse list is unregistered (no click can arrive meanwhile: the panel
    // thread is here). Gives back what initialize opened.
    static void releasing() {}
    // kill: after kill_elements; no element callback runs again. Withdraws named variables.
    static void killed() {}
};

template <class Gauge>
struct Routines {
    static GaugeHeader& header() {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(Gauge::header)>, GaugeHeader800>)
            return Gauge::header.header;
        else
            return Gauge::header;
    }
    static ElementHeader* root() { return header().elements[0]; }
    static constexpr bool uses_mouse_calls() {
        return !std::is_same_v<std::remove_cvref_t<decltype(Gauge::header)>, GaugeHeader800>;
    }

    // The root's image record, attached by install_elements, keeps width and height at byte 4.
    static int32_t* size_pointer() {
        auto* root_static = reinterpret_cast<ElementStatic*>(root());
        return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(root_static->image) + 4);
    }

    static uint32_t GAUGE_CALL query() { return panel::query_elements(root()); }

    static void GAUGE_CALL install(uint32_t opaque) {
        panel::install_elements(root(), opaque);
        Gauge::installed_elements();
        if constexpr (uses_mouse_calls()) {
            panel::install_mouse_rects(Gauge::mouse_rects, &header(), size_pointer());
            panel::register_mouse_rects(Gauge::mouse_rects, &header());
        }
        Gauge::installed();
    }

    static void GAUGE_CALL initialize() {
        panel::initialize_elements(root());
        Gauge::initialized();
    }

    static void GAUGE_CALL update() {
        panel::update_elements(root());
        Gauge::updated();
    }

    static void GAUGE_CALL generate(uint32_t opaque) { panel::generate_elements(root(), opaque); }

    static void GAUGE_CALL draw() { panel::plot_elements(root()); }

    static void GAUGE_CALL kill() {
        Gauge::releasing();
        if constexpr (uses_mouse_calls()) panel::unregister_mouse_rects(Gauge::mouse_rects, &header());
        panel::kill_elements(root());
        Gauge::killed();
    }
};

// The seven routine slots of a header, in header order.
#define GAUGE_ROUTINES(Gauge)                                                              \
    .query_routine = Routines<Gauge>::query, .install_routine = Routines<Gauge>::install, \
    .initialize_routine = Routines<Gauge>::initialize, .update_routine = Routines<Gauge>::update, \
    .generate_routine = Routines<Gauge>::generate, .draw_routine = Routines<Gauge>::draw, \
    .kill_routine = Routines<Gauge>::kill

// A mouse list's records.
constexpr MouseRect mouse_parent_box(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t help_id = 0) {
    return {mouse_parent, x, y, width, height, cursor_none, help_id, 0, 0, nullptr, 0};
}
constexpr MouseRect mouse_child_box(int32_t x, int32_t y, int32_t width, int32_t height, MouseCursor cursor,
                                    uint32_t mouse_flags, MouseCallback callback) {
    return {mouse_child, x, y, width, height, cursor, 0, mouse_flags, 0, callback, 0};
}
constexpr MouseRect mouse_closer() { return {mouse_close, 0, 0, 0, 0, cursor_none, 0, 0, 0, nullptr, 0}; }
constexpr MouseRect mouse_list_end() { return {mouse_end, 0, 0, 0, 0, cursor_none, 0, 0, 0, nullptr, 0}; }

// The module's two exported records: Linkage listing the one gauge header, and ImportTable
// with the entry (0x0F) the simulator fills with its panel services.
#if defined(_WIN32)
#define GAUGE_EXPORT
#else
#define GAUGE_EXPORT __attribute__((visibility("default")))
#endif

#define GAUGE_MODULE(header_address, version)                                                        \
    extern "C" {                                                                                     \
    GAUGE_EXPORT ModuleLinkage Linkage = {.module_id = module_id_gauges,                             \
                                          .module_init = module_nothing,                             \
                                          .module_deinit = module_nothing,                           \
                                          .reserved = {0, 0},                                        \
                                          .linkage_version = (version),                              \
                                          .gauges = {(header_address), nullptr}};                    \
    GAUGE_EXPORT ImportTableEntry ImportTable[2] = {{import_panel_services, nullptr}, {0, nullptr}}; \
    }

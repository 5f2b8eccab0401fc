// The simulator's panel-service table and the calls a gauge makes through it.
//
// The simulator stores the table's address in the module's ImportTable entry 0x0F before any
// gauge routine runs. Every call below reads that entry afresh, so a simulator that replaces
// the table between calls is always honoured.
#pragma once

#include <cstring>

#include "records.h"

#pragma pack(push, 4)

// One slot is one pointer wide; slot n sits at byte n * sizeof(void*).
//
// The calling contract of every service. The simulator runs a module on its one panel thread
// only, so a service returns before anything else of the panel runs. "Host's work" means the
// service may allocate: the allocation is the simulator's, never the gauge's (the gauge's own
// per-cycle code allocates nothing; see gauge.h).
struct PanelServices {
    void* unused0[24];
    // From query_routine. Returns 0; the gauge is not yet set up.
    uint32_t(GAUGE_CALL* query_elements)(ElementHeader* root);                        // 24
    // From install_routine, once per load: the simulator takes the element tree (root and
    // every child list) and attaches each element's image record and link. Host's work. The
    // records must stay where they are until kill_elements.
    void(GAUGE_CALL* install_elements)(ElementHeader* root, uint32_t opaque);           // 25
    // From initialize_routine, which the simulator may call again without a new install.
    void(GAUGE_CALL* initialize_elements)(ElementHeader* root);                         // 26
    // From update_routine, once per cycle: evaluates the tree depth-first, parent before
    // children, channels in record order, calling every element callback and text callback
    // before it returns (hidden elements included). Allocates nothing once warm. Must not be
    // called from inside an element callback.
    void(GAUGE_CALL* update_elements)(ElementHeader* root);                             // 27
    // From generate_routine, once per cycle after update_routine. Does nothing here.
    void(GAUGE_CALL* generate_elements)(ElementHeader* root, uint32_t opaque);          // 28
    // From draw_routine, once per cycle last: draws what the last update_elements computed
    // and calls no gauge code. Host's work; a warm panel draws without allocating.
    void(GAUGE_CALL* plot_elements)(ElementHeader* root);                               // 29
    void* unused30;
    // From kill_routine: the simulator lets go of the tree; no element callback runs after it.
    void(GAUGE_CALL* kill_elements)(ElementHeader* root);                               // 31
    // From install_routine, after install_elements (the size word it is given is the root
    // image's, which install_elements attached). The list must outlive the registration.
    void(GAUGE_CALL* install_mouse_rects)(MouseRect* list, GaugeHeader* header, int32_t* size);  // 32
    // From install_routine: from now on a click inside a child box calls its mouse callback,
    // between cycles (see gauge.h).
    void(GAUGE_CALL* register_mouse_rects)(MouseRect* list, GaugeHeader* header);       // 33
    // From kill_routine: no mouse callback of the list runs after it.
    void(GAUGE_CALL* unregister_mouse_rects)(MouseRect* list, GaugeHeader* header);     // 34
    void* unused35;
    // From a mouse callback (the gauges send events from nowhere else). The simulator acts
    // on it at once, before the call returns: it records the event, moves the lever variables
    // the event sets (0x1011C moves token 0x80, 0x1011D token 0xA3) and runs the host's key
    // listener. Host's work. Other gauges see a moved variable at their next refresh.
    void(GAUGE_CALL* send_key_event)(uint32_t event_id, uint32_t value);                // 36
    // From install_routine: publishes the gauge's own storage under the name until
    // unregister_named_var; outside writers write it between cycles. Host's work.
    void(GAUGE_CALL* register_named_var)(void* storage, uint32_t type, const char* name);  // 37
    // From install_routine or initialize_routine: binds the record to its token and fills its
    // value as refresh_host_var would. The record must stay where it is while the module is loaded.
    void(GAUGE_CALL* init_host_var)(ModuleVar* var);                                    // 38
    // From initialize_routine: points the record's pointer word at the storage registered
    // under the name, or null when no gauge has registered it (the gauge checks). Host's work.
    void(GAUGE_CALL* init_named_var)(ModuleVar* var, const char* name);                 // 39
    // From any routine or callback, any number of times: copies the variable's current value
    // into the record, bound or not. Allocates nothing; calls no gauge code.
    void(GAUGE_CALL* refresh_host_var)(ModuleVar* var);                                 // 40
    // From kill_routine: withdraws the name; records bound to it keep a pointer no one writes.
    void(GAUGE_CALL* unregister_named_var)(const char* name);                           // 41
};

#pragma pack(pop)

#define GAUGE_SLOT(field, n) static_assert(offsetof(PanelServices, field) == (n) * sizeof(void*))
GAUGE_SLOT(query_elements, 24);
GAUGE_SLOT(install_elements, 25);
GAUGE_SLOT(initialize_elements, 26);
GAUGE_SLOT(update_elements, 27);
GAUGE_SLOT(generate_elements, 28);
GAUGE_SLOT(plot_elements, 29);
GAUGE_SLOT(kill_elements, 31);
GAUGE_SLOT(install_mouse_rects, 32);
GAUGE_SLOT(register_mouse_rects, 33);
GAUGE_SLOT(unregister_mouse_rects, 34);
GAUGE_SLOT(send_key_event, 36);
GAUGE_SLOT(register_named_var, 37);
GAUGE_SLOT(init_host_var, 38);
GAUGE_SLOT(init_named_var, 39);
GAUGE_SLOT(refresh_host_var, 40);
GAUGE_SLOT(unregister_named_var, 41);
#undef GAUGE_SLOT
inline constexpr int panel_service_slots = 42;

// Every module defines and exports these two records (GAUGE_MODULE in gauge.h; the export
// lists exports.map and exports.def keep every other symbol hidden).
extern "C" {
extern ModuleLinkage Linkage;
extern ImportTableEntry ImportTable[2];
}

namespace panel {

// The table as the simulator has stored it, read anew for each call. The entry's pointer
// sits at byte 4 of a 4-byte-packed record, so on a 64-bit target it is not aligned for a
// pointer: it is copied out rather than read through a reference.
inline PanelServices& services() {
    PanelServices* table;
    std::memcpy(&table, reinterpret_cast<const char*>(ImportTable) + offsetof(ImportTableEntry, pointer),
                sizeof table);
    return *table;
}

inline uint32_t query_elements(ElementHeader* root) { return services().query_elements(root); }
inline void install_elements(ElementHeader* root, uint32_t opaque) { services().install_elements(root, opaque); }
inline void initialize_elements(ElementHeader* root) { services().initialize_elements(root); }
inline void update_elements(ElementHeader* root) { services().update_elements(root); }
inline void generate_elements(ElementHeader* root, uint32_t opaque) { services().generate_elements(root, opaque); }
inline void plot_elements(ElementHeader* root) { services().plot_elements(root); }
inline void kill_elements(ElementHeader* root) { services().kill_elements(root); }
inline void install_mouse_rects(MouseRect* list, GaugeHeader* header, int32_t* size) {
    services().install_mouse_rects(list, header, size);
}
inline void register_mouse_rects(MouseRect* list, GaugeHeader* header) { services().register_mouse_rects(list, header); }
inline void unregister_mouse_rects(MouseRect* list, GaugeHeader* header) { services().unregister_mouse_rects(list, header); }
inline void send_key_event(uint32_t event_id, uint32_t value) { services().send_key_event(event_id, value); }
inline void register_named_var(void* storage, uint32_t type, const char* name) {
    services().register_named_var(storage, type, name);
}
inline void init_host_var(ModuleVar* var) { services().init_host_var(var); }
inline void init_named_var(ModuleVar* var, const char* name) { services().init_named_var(var, name); }
inline void refresh_host_var(ModuleVar* var) { services().refresh_host_var(var); }
inline void unregister_named_var(const char* name) { services().unregister_named_var(name); }

}  // namespace panel

// The 64-bit layout is asserted as the 32-bit one is, on every 64-bit target.
#include "records_64.h"

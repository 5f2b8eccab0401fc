// The panel host: the stand-in for the simulator. It loads gauge modules, hands them its
// panel-service table, keeps the simulator's variables, evaluates element trees, hit-tests
// mouse rectangles, receives key events and runs the update cycle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module.h"
#include "panel.h"  // the framework's PanelServices
#include "resources.h"
#include "variables.h"

namespace host {

class Gauge;
class Panel;

// What the host keeps for one element between install_elements and kill_elements.
struct ElementNode {
    ElementHeader* element = nullptr;
    ElementNode* parent = nullptr;
    std::vector<ElementNode*> children;
    int index = 0;  // depth-first position, root 0
    // Channel values of the last update, in record order: a needle or icon uses [0];
    // slider and moving image x, y; sprite x, y, rotation; a string its three sources.
    double values[3] = {0, 0, 0};
    double text_value = 0;        // a string's text-callback result
    std::vector<char> text;       // a string's buffer: text_length + 1 bytes
    ImageRecord image{};          // the image record the host attaches
    const Bitmap* bitmap = nullptr;
    const Bitmap* mask = nullptr;  // moving image and sprite: bitmap_id + 3

    uint32_t kind() const { return element->kind; }
    bool hidden() const { return (element->image_flags & image_hidden) != 0; }
    // The text the string shows (empty for other kinds).
    std::string shown_text() const { return text.empty() ? std::string() : std::string(text.data()); }
};

struct KeyEvent {
    uint32_t id;
    uint32_t value;
    uint64_t cycle;
    const char* routine = nullptr;  // the gauge routine or callback that sent it
};

// One panel-service call, recorded when tracing is on (tests).
struct ServiceCall {
    std::string service;
    uintptr_t a = 0, b = 0, c = 0;
};

// Told of the simulator variables the gauges read, as they read them (init_host_var and
// refresh_host_var). Called on the panel's thread inside the service call; it may look at the
// token and keep it, and may not call into the panel or a gauge.
class VariableReads {
public:
    virtual void variable_read(uint32_t token) = 0;

protected:
    ~VariableReads() = default;
};

// A child mouse area that a point reaches.
struct MouseHit {
    const MouseRect* rect = nullptr;
    int32_t relative_x = 0, relative_y = 0;
};

// One loaded gauge module and everything the host keeps for it.
class Gauge {
public:
    Gauge(Panel& panel, const std::filesystem::path& module_file);
    ~Gauge();
    Gauge(const Gauge&) = delete;
    Gauge& operator=(const Gauge&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& file() const { return module_.file(); }
    GaugeHeader& header() const { return module_.header(); }
    uint32_t version() const { return header().header_version; }
    ImportTableEntry* import_table() const { return module_.import_table(); }
    const BitmapSet& bitmaps() const { return bitmaps_; }
    const Bitmap* bitmap(uint32_t id) const;

    // The seven routines and the version-800 gauge callback, called as the simulator does.
    uint32_t query();
    void install(uint32_t opaque = 0);
    void initialize();
    void update();
    void generate(uint32_t opaque = 0);
    void draw();
    void kill();
    void service_callback(uint32_t service_id);
    // query, install and initialize.
    void start();
    // One update cycle: advance, then draw.
    void cycle();
    // A cycle but its drawing: service id 6 (version 800), then update and generate.
    void advance();

    bool installed() const { return !nodes_.empty(); }
    // Elements in depth-first order (parents before children, children in array order).
    const std::vector<std::unique_ptr<ElementNode>>& elements() const { return nodes_; }
    ElementNode& element(size_t index) const { return *nodes_.at(index); }
    int width() const { return nodes_.empty() ? 0 : nodes_[0]->image.width; }
    int height() const { return nodes_.empty() ? 0 : nodes_[0]->image.height; }

    // Mouse list as installed, and whether registered.
    const MouseRect* mouse_list() const { return mouse_list_; }
    bool mouse_registered() const { return mouse_registered_; }
    // The registered child area that a click at gauge point (x, y) with `flags` reaches: of the
    // areas containing the point and taking one of the flags, the innermost (most parents
    // around it); of overlapping areas at the same depth, the first in list order.
    std::optional<MouseHit> hit(int32_t x, int32_t y, uint32_t flags = mouse_left_click) const;
    // Clicks at gauge point (x, y); false when no area takes the click.
    bool click(int32_t x, int32_t y, uint32_t flags = mouse_left_click);
    // Calls one area's mouse callback with a point relative to its box, as the simulator
    // does, without a hit test: tests reach points outside the box this way. 0 without a callback.
    uint32_t mouse_call(const MouseRect& rect, int32_t relative_x, int32_t relative_y, uint32_t flags = mouse_left_click);

private:
    friend struct Services;
    friend class Panel;
    // Calls into the module with this gauge's panel active, naming the call in the call site.
    template <class Call>
    decltype(auto) enter(const char* routine, Call&& call);
    void attach(ElementHeader* root);
    void plan_evaluation();
    void evaluate();
    static void show_text(ElementNode& node);
    void detach();
    // cycle()'s calls, for a caller that has already made this gauge's panel the active one.
    void run_cycle();

    // One step of update_elements, in its order: a channel (its variable brought up to date,
    // then the callback the record holds now, if any, and the value kept), or a marker, whose
    // source is the host's own record and which keeps no value: a string's text callback, or
    // without a string the list's end.
    struct Step {
        ModuleVar* source = nullptr;
        const void* callback = nullptr;  // the record's callback word (4-byte aligned in packed records)
        double* value = nullptr;
        ElementNode* string = nullptr;  // a marker's string
    };
    static std::vector<Step> empty_plan();

    Panel& panel_;
    ModuleFile module_;
    std::string name_;
    BitmapSet bitmaps_;
    std::vector<std::unique_ptr<ElementNode>> nodes_;
    std::vector<Step> steps_ = empty_plan();
    MouseRect* mouse_list_ = nullptr;
    bool mouse_registered_ = false;
};

class Panel {
public:
    Panel();
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Loads a fresh copy of a module file and fills its ImportTable. Throws LoadError.
    Gauge& load(const std::filesystem::path& module_file);
    // Unloads a gauge (killing it first if installed).
    void unload(Gauge& gauge);
    const std::vector<std::unique_ptr<Gauge>>& gauges() const { return gauges_; }
    Gauge* find(const std::string& name) const;

    VariableStore& variables() { return variables_; }
    NamedVariables& named() { return named_; }
    const std::vector<KeyEvent>& key_events() const { return key_events_; }
    void clear_key_events() { key_events_.clear(); }

    // One update cycle of every installed gauge, in load order.
    void cycle();
    // Counts a cycle whose gauges the caller drives itself (to time each one); returns it.
    uint64_t begin_cycle() { return ++cycles_; }
    uint64_t cycles() const { return cycles_; }

    // Records every service call into `trace` while it is set (tests).
    void set_trace(std::vector<ServiceCall>* trace);
    // Tells `reads` of every variable a gauge reads while it is set; without one (and without
    // a trace) the services check for neither.
    void observe_reads(VariableReads* reads);
    // Called for every key event after the aircraft model has applied it.
    void on_key_event(std::function<void(const KeyEvent&)> listener) { key_listener_ = std::move(listener); }
    // Called by plot_elements with the gauge to draw (the renderer hooks in here).
    void on_plot(std::function<void(Gauge&)> plotter) { plotter_ = std::move(plotter); }

    const PanelServices& services() const { return services_; }

private:
    friend struct Services;
    friend class Gauge;
    void apply_key_event(uint32_t id, uint32_t value);

    PanelServices services_{};
    VariableStore variables_;
    NamedVariables named_;
    std::vector<KeyEvent> key_events_;
    std::vector<std::unique_ptr<Gauge>> gauges_;
    std::vector<ServiceCall>* trace_ = nullptr;
    VariableReads* reads_ = nullptr;
    void choose_services();
    std::function<void(const KeyEvent&)> key_listener_;
    std::function<void(Gauge&)> plotter_;
    uint64_t cycles_ = 0;
};

// Key event ids the host's aircraft model applies.
inline constexpr uint32_t event_left_lever = 0x1011C;   // token 0x80
inline constexpr uint32_t event_right_lever = 0x1011D;  // token 0xA3

}  // namespace host

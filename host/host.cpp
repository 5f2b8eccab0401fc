#include "host.h"

#include "call_site.h"

#include <algorithm>
#include <cstring>

namespace host {
namespace {

// The panel and gauge a call into a module came from, and the panel's variable array. The
// services are plain function pointers, so this is how a service finds its panel; a panel
// cycles on one thread, but not always the main one. The host is a static library linked
// into programs only, so the thread's copy sits at a fixed offset from the thread pointer
// and a service reaches it in one load.
struct Active {
    Panel* panel = nullptr;
    Gauge* gauge = nullptr;
    const double* variables = nullptr;
};
#if defined(__ELF__)
[[gnu::tls_model("local-exec")]]
#endif
thread_local Active active;

// Makes a panel the active one, and puts back the outer one when it goes.
class ActivePanel {
public:
    explicit ActivePanel(Panel& panel) : outer_(active) {
        active.panel = &panel;
        active.variables = panel.variables().dense();
    }
    ~ActivePanel() { active = outer_; }
    ActivePanel(const ActivePanel&) = delete;
    ActivePanel& operator=(const ActivePanel&) = delete;

private:
    const Active outer_;
};

// The source of the markers in a gauge's evaluation plan. Its token is beyond the variable
// array, so the range check every channel makes anyway is what finds a marker.
ModuleVar marker{0xFFFFFFFFu};
static_assert(0xFFFFFFFFu >= VariableStore::dense_tokens);

}  // namespace

// ---- Calls into a module ----

// Names the call in the call site while it runs, and puts back the outer one after it (a
// click's callback may run inside nothing, a nested call inside a routine).
class NamedCall {
public:
    NamedCall(const Gauge& gauge, const char* routine, uint64_t cycle)
        : thread_(call_site.thread.exchange(&thread_mark, std::memory_order_relaxed)),
          gauge_(call_site.gauge.exchange(gauge.name().c_str(), std::memory_order_relaxed)),
          routine_(call_site.routine.exchange(routine, std::memory_order_relaxed)),
          in_host_(call_site.in_host.exchange(false, std::memory_order_relaxed)) {
        call_site.cycle.store(cycle, std::memory_order_relaxed);
        call_site.calls.fetch_add(1, std::memory_order_relaxed);
    }
    ~NamedCall() {
        call_site.in_host.store(in_host_, std::memory_order_relaxed);
        call_site.routine.store(routine_, std::memory_order_relaxed);
        call_site.gauge.store(gauge_, std::memory_order_relaxed);
        call_site.thread.store(thread_, std::memory_order_relaxed);
        call_site.calls.fetch_add(1, std::memory_order_relaxed);
    }
    NamedCall(const NamedCall&) = delete;
    NamedCall& operator=(const NamedCall&) = delete;

private:
    const void* const thread_;
    const char* const gauge_;
    const char* const routine_;
    const bool in_host_;
};

template <class Call>
decltype(auto) Gauge::enter(const char* routine, Call&& call) {
    const ActivePanel scope(panel_);
    const NamedCall named(*this, routine, panel_.cycles());
    active.gauge = this;
    return call();
}

// ---- The panel services ----

// The sixteen panel services the host supplies, in slot order: one list for every table.
#define GAUGE_PANEL_SERVICES(X)                                                                            \
    X(query_elements) X(install_elements) X(initialize_elements) X(update_elements) X(generate_elements) \
    X(plot_elements) X(kill_elements) X(install_mouse_rects) X(register_mouse_rects)                     \
    X(unregister_mouse_rects) X(send_key_event) X(register_named_var) X(init_host_var) X(init_named_var) \
    X(refresh_host_var) X(unregister_named_var)

// Three tables: the plain one; while a variable-read observer is set, one that tells it of the
// reads; and while a trace is set, one whose every service records its call first. Plain calls
// check nothing.
struct Services {
    static Panel& panel() { return *active.panel; }
    static Gauge& gauge() { return *active.gauge; }
    static uintptr_t word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

    static uint32_t GAUGE_CALL query_elements(ElementHeader*) { return 0; }
    static void GAUGE_CALL install_elements(ElementHeader* root, uint32_t) {
        const HostWork host;
        gauge().attach(root);
    }
    static void GAUGE_CALL initialize_elements(ElementHeader*) {}
    static void GAUGE_CALL update_elements(ElementHeader*) { gauge().evaluate(); }
    static void GAUGE_CALL generate_elements(ElementHeader*, uint32_t) {}
    static void GAUGE_CALL plot_elements(ElementHeader*) {
        const HostWork host;
        if (panel().plotter_) panel().plotter_(gauge());
    }
    static void GAUGE_CALL kill_elements(ElementHeader*) {
        const HostWork host;
        gauge().detach();
    }
    static void GAUGE_CALL install_mouse_rects(MouseRect* list, GaugeHeader*, int32_t*) { gauge().mouse_list_ = list; }
    static void GAUGE_CALL register_mouse_rects(MouseRect* list, GaugeHeader*) {
        gauge().mouse_list_ = list;
        gauge().mouse_registered_ = true;
    }
    static void GAUGE_CALL unregister_mouse_rects(MouseRect* list, GaugeHeader*) {
        if (gauge().mouse_list_ == list) gauge().mouse_registered_ = false;
    }
    static void GAUGE_CALL send_key_event(uint32_t id, uint32_t value) {
        const HostWork host;
        panel().apply_key_event(id, value);
    }
    static void GAUGE_CALL register_named_var(void* storage, uint32_t type, const char* name) {
        const HostWork host;
        if (name) panel().named_.add(name, storage, type);
    }
    static void GAUGE_CALL init_host_var(ModuleVar* var) {
        if (!var) return;
        var->pointer = panel().variables_.slot(var->token);
        var->value = panel().variables_.get(var->token);
    }
    static void GAUGE_CALL init_named_var(ModuleVar* var, const char* name) {
        if (!var) return;
        const HostWork host;
        const NamedVariable* named = name ? panel().named_.find(name) : nullptr;
        var->pointer = named ? named->storage : nullptr;
        var->var_type = named ? named->type : 0;
        var->value = named ? read_named_storage(named->storage, named->type) : 0.0;
    }
    static void GAUGE_CALL refresh_host_var(ModuleVar* var) {
        if (!var) [[unlikely]]
            return;
        const uint32_t token = var->token;
        if (token < VariableStore::dense_tokens) [[likely]]
            var->value = active.variables[token];
        else
            refresh_beyond_array(var);
    }
    [[gnu::noinline]] static void refresh_beyond_array(ModuleVar* var) { var->value = panel().variables_.get(var->token); }
    static void GAUGE_CALL unregister_named_var(const char* name) {
        const HostWork host;
        if (name) panel().named_.remove(name);
    }

    static PanelServices table() {
        PanelServices services{};
#define GAUGE_PLAIN(slot) services.slot = slot;
        GAUGE_PANEL_SERVICES(GAUGE_PLAIN)
#undef GAUGE_PLAIN
        return services;
    }

    // ---- Observed: the variable reads told, then the plain service ----

    // The observer's work is the host's, not the gauge's (it may allocate as it learns a token).
    static void told(const ModuleVar* var) {
        if (!var || !panel().reads_) return;
        const HostWork host;
        panel().reads_->variable_read(var->token);
    }
    static void GAUGE_CALL observed_init_host_var(ModuleVar* var) {
        told(var);
        init_host_var(var);
    }
    static void GAUGE_CALL observed_refresh_host_var(ModuleVar* var) {
        told(var);
        refresh_host_var(var);
    }
    static PanelServices observed_table() {
        PanelServices services = table();
        services.init_host_var = observed_init_host_var;
        services.refresh_host_var = observed_refresh_host_var;
        return services;
    }

    // ---- Traced: the call recorded with its arguments, then the observed service ----

    static void record(const char* service, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0) {
        if (active.panel && active.panel->trace_) active.panel->trace_->push_back({service, a, b, c});
    }
    // Each argument is one word: an address, or a number. A variable record also gives its
    // token, the one thing a trace of variable reads looks for.
    static uintptr_t word(uint32_t number) { return number; }
    template <class... Arguments>
    static void record_call(const char* service, Arguments... arguments) {
        record(service, word(arguments)...);
    }
    static void record_call(const char* service, ModuleVar* var) { record(service, word(var), var ? var->token : 0); }

    // A service's traced stand-in, made from its name and the service it goes on to.
    template <size_t N>
    struct Name {
        char text[N];
        constexpr Name(const char (&given)[N]) { std::copy_n(given, N, text); }
    };
    template <Name name, auto service>
    struct Traced;
    template <Name name, class Result, class... Arguments, Result(GAUGE_CALL* service)(Arguments...)>
    struct Traced<name, service> {
        static Result GAUGE_CALL call(Arguments... arguments) {
            record_call(name.text, arguments...);
            return service(arguments...);
        }
    };

    static PanelServices traced_table() {
        PanelServices services{};
#define GAUGE_TRACED(slot) services.slot = Traced<#slot, &slot>::call;
        GAUGE_PANEL_SERVICES(GAUGE_TRACED)
#undef GAUGE_TRACED
        // The variable reads are told while traced too.
        services.init_host_var = Traced<"init_host_var", &observed_init_host_var>::call;
        services.refresh_host_var = Traced<"refresh_host_var", &observed_refresh_host_var>::call;
        return services;
    }
};

// ---- Gauge ----

Gauge::Gauge(Panel& panel, const std::filesystem::path& module_file)
    : panel_(panel), module_(module_file), name_(module_.header().name ? module_.header().name : "") {
    try {
        bitmaps_ = module_.bitmaps();
    } catch (const std::exception& error) {
        throw LoadError("module '" + module_file.string() + "': its bitmaps: " + error.what());
    }
    // The simulator fills entry 0x0F before any routine runs.
    for (ImportTableEntry* entry = import_table(); entry->id != 0; ++entry)
        if (entry->id == import_panel_services) entry->pointer = &panel_.services_;
}

Gauge::~Gauge() = default;

const Bitmap* Gauge::bitmap(uint32_t id) const {
    const auto found = bitmaps_.find(id);
    return found == bitmaps_.end() ? nullptr : &found->second;
}

uint32_t Gauge::query() { return enter("query_routine", [&] { return header().query_routine(); }); }

void Gauge::install(uint32_t opaque) {
    enter("install_routine", [&] { header().install_routine(opaque); });
    // A version-800 gauge keeps its list in its header; the simulator registers it.
    if (version() == header_version_800 && header().mouse_rects) {
        mouse_list_ = header().mouse_rects;
        mouse_registered_ = true;
    }
}

void Gauge::initialize() { enter("initialize_routine", [&] { header().initialize_routine(); }); }
void Gauge::update() { enter("update_routine", [&] { header().update_routine(); }); }
void Gauge::generate(uint32_t opaque) { enter("generate_routine", [&] { header().generate_routine(opaque); }); }
void Gauge::draw() { enter("draw_routine", [&] { header().draw_routine(); }); }

void Gauge::kill() {
    enter("kill_routine", [&] { header().kill_routine(); });
    if (version() == header_version_800) mouse_registered_ = false;
}

void Gauge::service_callback(uint32_t service_id) {
    if (header().gauge_callback) enter("gauge callback", [&] { header().gauge_callback(0, service_id, 0); });
}

void Gauge::start() {
    query();
    install();
    initialize();
}

void Gauge::advance() {
    if (version() == header_version_800) service_callback(6);
    update();
    generate();
}

// One entry into the module for the whole cycle: the same calls as advance() then draw().
void Gauge::cycle() {
    const ActivePanel scope(panel_);
    run_cycle();
}

// The gauge named on the call site for one whole cycle of its routines, each routine as it
// runs, so that a crash line, a watchdog and an allocation counter see them as enter()'s. The
// panel's own cycle runs inside no other call, so there is nothing outer to put back.
class CycleCalls {
public:
    CycleCalls(const Gauge& gauge, uint64_t cycle) {
        call_site.thread.store(&thread_mark, std::memory_order_relaxed);
        call_site.gauge.store(gauge.name().c_str(), std::memory_order_relaxed);
        call_site.in_host.store(false, std::memory_order_relaxed);
        call_site.cycle.store(cycle, std::memory_order_relaxed);
        call_site.calls.fetch_add(1, std::memory_order_relaxed);
    }
    // The count of calls moves once a gauge cycle: a watchdog that sees it stand still sees
    // one gauge's routines together take longer than its budget.
    void now(const char* routine) const { call_site.routine.store(routine, std::memory_order_relaxed); }
    ~CycleCalls() {
        call_site.routine.store(nullptr, std::memory_order_relaxed);
        call_site.gauge.store(nullptr, std::memory_order_relaxed);
        call_site.calls.fetch_add(1, std::memory_order_relaxed);
    }
    CycleCalls(const CycleCalls&) = delete;
    CycleCalls& operator=(const CycleCalls&) = delete;
};

inline void Gauge::run_cycle() {
    active.gauge = this;
    GaugeHeader& gauge = header();
    const CycleCalls calls(*this, panel_.cycles());
    if (gauge.header_version == header_version_800 && gauge.gauge_callback) {
        calls.now("gauge callback");
        gauge.gauge_callback(0, 6, 0);
    }
    calls.now("update_routine");
    gauge.update_routine();
    calls.now("generate_routine");
    gauge.generate_routine(0);
    calls.now("draw_routine");
    gauge.draw_routine();
}

void Gauge::attach(ElementHeader* root) {
    nodes_.clear();
    // Depth-first, parent before children, children in array order.
    struct Pending {
        ElementHeader* element;
        ElementNode* parent;
    };
    std::vector<Pending> stack{{root, nullptr}};
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        if (!next.element) continue;
        auto node = std::make_unique<ElementNode>();
        node->element = next.element;
        node->parent = next.parent;
        node->index = int(nodes_.size());
        if (next.parent) next.parent->children.push_back(node.get());
        const uint32_t id = next.element->bitmap_id;
        node->bitmap = id == no_bitmap ? nullptr : bitmap(id);
        if (next.element->kind == kind_moving_image || next.element->kind == kind_sprite) node->mask = bitmap(id + 3);
        node->image = {id, node->bitmap ? node->bitmap->width : 0, node->bitmap ? node->bitmap->height : 0};
        if (next.element->kind == kind_string) {
            const auto& string = *reinterpret_cast<ElementString*>(next.element);
            node->text.assign(size_t(string.text_length) + 1, '\0');
        }
        next.element->link = node.get();
        // A version-610 static keeps a pointer to its image record in its first word.
        if (next.element->kind == kind_static && version() == header_version_610)
            reinterpret_cast<ElementStatic*>(next.element)->image = &node->image;
        ElementNode* parent = node.get();
        nodes_.push_back(std::move(node));
        if (ElementHeader** children = next.element->children) {
            size_t count = 0;
            while (children[count]) ++count;
            for (size_t i = count; i-- > 0;) stack.push_back({children[i], parent});
        }
    }
    plan_evaluation();
}

std::vector<Gauge::Step> Gauge::empty_plan() { return {{&marker}}; }

// The channels of every element in tree order, each string's text after its sources, and
// the end, listed once so that a cycle's update_elements is one pass over a flat list.
void Gauge::plan_evaluation() {
    steps_.clear();
    for (const auto& node : nodes_) {
        ElementHeader* element = node->element;
        double* values = node->values;
        auto channel = [&](ModuleVar& source, const void* callback, int index) {
            steps_.push_back({&source, callback, &values[index], nullptr});
        };
        switch (element->kind) {
        case kind_needle: {
            auto& needle = *reinterpret_cast<ElementNeedle*>(element);
            channel(needle.source, &needle.callback, 0);
            break;
        }
        case kind_string: {
            auto& string = *reinterpret_cast<ElementString*>(element);
            for (int i = 0; i < 3; ++i) channel(string.sources[i], &string.source_callbacks[i], i);
            steps_.push_back({&marker, nullptr, nullptr, node.get()});
            break;
        }
        case kind_slider: {
            auto& slider = *reinterpret_cast<ElementSlider*>(element);
            channel(slider.x.source, &slider.x.callback, 0);
            channel(slider.y.source, &slider.y.callback, 1);
            break;
        }
        case kind_icon:
            if (version() == header_version_800) {
                auto& icon = *reinterpret_cast<ElementIcon800*>(element);
                channel(icon.source, &icon.callback, 0);
            } else {
                auto& icon = *reinterpret_cast<ElementIcon*>(element);
                channel(icon.source, &icon.callback, 0);
            }
            break;
        case kind_moving_image: {
            auto& moving = *reinterpret_cast<ElementMovingImage*>(element);
            channel(moving.x.source, &moving.x.callback, 0);
            channel(moving.y.source, &moving.y.callback, 1);
            break;
        }
        case kind_sprite: {
            auto& sprite = *reinterpret_cast<ElementSprite*>(element);
            channel(sprite.x.source, &sprite.x.callback, 0);
            channel(sprite.y.source, &sprite.y.callback, 1);
            channel(sprite.rotation.source, &sprite.rotation.callback, 2);
            break;
        }
        default:
            break;
        }
    }
    steps_.push_back({&marker});
}

// Each channel's variable brought up to date from its token, then the callback's result if
// there is one, else the variable's value; a string's text callback after its sources. A
// marker's token fails the range check, so a channel reading the array checks nothing else.
void Gauge::evaluate() {
    const double* const dense = active.variables;  // update_elements: this gauge's panel is the active one
    for (const Step* step = steps_.data();; ++step) {
        ModuleVar* const source = step->source;
        const uint32_t token = source->token;
        double value;
        if (token < VariableStore::dense_tokens) [[likely]] {
            value = dense[token];
        } else if (!step->value) {  // a marker: a string's text, or the end
            if (!step->string) return;
            show_text(*step->string);
            continue;
        } else {
            value = active.panel->variables_.get(token);  // update_elements: this gauge's panel
        }
        source->value = value;
        ElementCallback callback;
        std::memcpy(&callback, step->callback, sizeof callback);
        if (callback) value = callback(source);
        *step->value = value;
    }
}

// The string's buffer handed over, then its text callback, which writes into it.
void Gauge::show_text(ElementNode& node) {
    auto& string = *reinterpret_cast<ElementString*>(node.element);
    string.text = node.text.data();
    if (string.text_callback) node.text_value = string.text_callback(node.values[0]);
    node.text.back() = '\0';
}

void Gauge::detach() {
    for (const auto& node : nodes_) {
        node->element->link = nullptr;
        if (node->kind() == kind_static && version() == header_version_610)
            reinterpret_cast<ElementStatic*>(node->element)->image = nullptr;
        if (node->kind() == kind_string) reinterpret_cast<ElementString*>(node->element)->text = nullptr;
    }
    steps_ = empty_plan();
    nodes_.clear();
}

std::optional<MouseHit> Gauge::hit(int32_t x, int32_t y, uint32_t flags) const {
    if (!mouse_list_ || !mouse_registered_) return std::nullopt;
    struct Origin {
        int32_t x, y;
    };
    Origin stack[32];
    int depth = 0;
    Origin origin{0, 0};
    std::optional<MouseHit> best;
    int best_depth = -1;
    for (const MouseRect* rect = mouse_list_; rect->rect_type != mouse_end; ++rect) {
        switch (rect->rect_type) {
        case mouse_parent:
            if (depth < 32) stack[depth] = origin;
            ++depth;
            origin = {origin.x + rect->box_x, origin.y + rect->box_y};
            break;
        case mouse_close:
            if (depth > 0 && --depth < 32) origin = stack[depth];
            break;
        case mouse_child: {
            const int64_t left = int64_t(origin.x) + rect->box_x, top = int64_t(origin.y) + rect->box_y;
            const bool inside = x >= left && x < left + rect->box_width && y >= top && y < top + rect->box_height;
            // Strictly deeper: of overlapping areas at one depth the first in the list keeps it.
            if (inside && (rect->mouse_flags & flags) != 0 && depth > best_depth) {
                best = MouseHit{rect, int32_t(x - left), int32_t(y - top)};
                best_depth = depth;
            }
            break;
        }
        default:
            break;
        }
    }
    return best;
}

bool Gauge::click(int32_t x, int32_t y, uint32_t flags) {
    const std::optional<MouseHit> found = hit(x, y, flags);
    if (!found || !found->rect->mouse_callback) return false;
    mouse_call(*found->rect, found->relative_x, found->relative_y, flags);
    return true;
}

uint32_t Gauge::mouse_call(const MouseRect& rect, int32_t relative_x, int32_t relative_y, uint32_t flags) {
    if (!rect.mouse_callback) return 0;
    const int32_t point[2] = {relative_x, relative_y};
    return enter("mouse callback", [&] { return rect.mouse_callback(point, flags); });
}

// ---- Panel ----

Panel::Panel() : services_(Services::table()) {}

void Panel::set_trace(std::vector<ServiceCall>* trace) {
    trace_ = trace;
    choose_services();
}

void Panel::observe_reads(VariableReads* reads) {
    reads_ = reads;
    choose_services();
}

// The plain table checks nothing on the per-cycle path; the others only while they serve.
void Panel::choose_services() {
    services_ = trace_ ? Services::traced_table() : reads_ ? Services::observed_table() : Services::table();
}

Panel::~Panel() {
    // Kill what is still installed, as a simulator closing its panel does.
    for (const auto& gauge : gauges_)
        if (gauge->installed()) gauge->kill();
}

Gauge& Panel::load(const std::filesystem::path& module_file) {
    gauges_.push_back(std::make_unique<Gauge>(*this, module_file));
    return *gauges_.back();
}

void Panel::unload(Gauge& gauge) {
    if (gauge.installed()) gauge.kill();
    std::erase_if(gauges_, [&](const auto& owned) { return owned.get() == &gauge; });
}

Gauge* Panel::find(const std::string& name) const {
    for (const auto& gauge : gauges_)
        if (gauge->name() == name) return gauge.get();
    return nullptr;
}

void Panel::cycle() {
    ++cycles_;
    const ActivePanel scope(*this);
    for (const auto& gauge : gauges_)
        if (gauge->installed()) gauge->run_cycle();
}

void Panel::apply_key_event(uint32_t id, uint32_t value) {
    if (id == event_left_lever) variables_.set(0x80, value);
    if (id == event_right_lever) variables_.set(0xA3, value);
    key_events_.push_back({id, value, cycles_, call_site.routine.load(std::memory_order_relaxed)});
    if (key_listener_) key_listener_(key_events_.back());
}

}  // namespace host

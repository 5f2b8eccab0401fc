// What a scenario author needs to know of each gauge: the simulator variables it reads (with
// how it reads them), the named variables it owns or uses, what each mouse area does, its
// elements and what their values mean, the key events it sends, its sounds and its shared
// word. Each gauge keeps these facts beside its sources (gauges/<name>/facts.json); the build
// compiles them in here, and tests hold them against the module. `panelbench info` prints
// them, the build writes docs/gauges.md from them, the scenario reader checks names against
// them and the event logs word element values with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct TokenUse {
    uint32_t token;   // its name and unit come from known_tokens()
    const char* use;  // how this gauge reads it: sign, range, thresholds
};

struct NamedUse {
    const char* name;
    const char* type;  // "int32", "uint32" (compared as unsigned) or "float64"
    bool owned;        // registered by this gauge (else only read or written by it)
    const char* meaning;
};

// A child mouse area, in list order, its box in gauge coordinates (parents' offsets added).
struct AreaUse {
    int32_t x, y, width, height;
    const char* does;  // what a click there does
};

// What an element's value means where it picks a picture: an icon's value.
struct ValueMeaning {
    double value;
    const char* meaning;  // "out", "lit", "upright lit", "red" ...
};

// An element, in the host's depth-first order, as scenarios name it ("gauge.element").
struct ElementFacts {
    const char* name;
    const char* shows;
    std::vector<ValueMeaning> values{};
};

struct KeyEventUse {
    uint32_t id;
    const char* meaning;  // a few words, as the event log and fly's messages name the event
    const char* when;
};

struct SoundUse {
    const char* name;  // file stem, as scenario sound expectations name it
    const char* when;
};

// A simulator value under which the gauge shows as it does in flight (powered, lit, supplied).
struct WorkingValue {
    uint32_t token;
    double value;
};

struct GaugeReference {
    const char* name;
    const char* summary;
    std::vector<TokenUse> tokens{};
    std::vector<NamedUse> named{};
    std::vector<AreaUse> areas{};
    std::vector<ElementFacts> elements{};
    std::vector<KeyEventUse> key_events{};
    std::vector<SoundUse> sounds{};
    std::vector<WorkingValue> working{};
    const char* shared = nullptr;  // the shared-memory word it reads, if any
    const char* shared_meaning = nullptr;
};

// Every gauge's facts, by gauge name. Throws std::runtime_error naming the gauge when its
// facts are malformed (the facts tests catch that at build time).
const std::vector<GaugeReference>& gauge_references();
const GaugeReference* find_reference(const std::string& gauge);
const ElementFacts* find_element(const std::string& gauge, const std::string& element);
// What `value` means for the element, where its facts say ("out" for agent2_light at -1).
std::optional<std::string> describe_value(const std::string& gauge, const std::string& element, double value);

// The named variables the gauges use but none of them registers: an outside gauge's, which a
// host without it registers itself so that the writes show.
std::vector<const NamedUse*> named_from_outside();
// The facts of a named variable, from the gauge that registers it (else the first that uses it).
const NamedUse* find_named(const std::string& name);
// Whether `value` reaches the named variable as it is: an unsigned one (FD_XBAR) takes whole
// numbers from 0 to unsigned_named_max only (the most the host's 32-bit storage keeps exactly).
inline constexpr int64_t unsigned_named_max = 2147483647;
bool unsigned_named(const std::string& name);
bool named_value_fits(const std::string& name, double value);
// Meaning of a key event a gauge sends, or "" when no gauge's facts list it.
const char* key_event_meaning(uint32_t id);

// Names a scenario may use anywhere on the panel.
bool known_named(const std::string& name);
bool known_sound(const std::string& name);
bool known_shared(const std::string& name);
// The lists, comma-separated, for error messages.
std::string named_list();
std::string sound_list();
std::string shared_list();

}  // namespace bench

// What a scenario author needs to know of each gauge: the simulator variables it reads (with
// how it reads them), the named variables it owns or uses, what each mouse area does, the key
// events it sends, its sounds and its shared word. `panelbench info` prints it and the build
// writes docs/gauges.md from it; the scenario reader checks names against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct TokenUse {
    uint32_t token;   // its name and unit come from known_tokens()
    const char* use;  // how this gauge reads it: sign, range, thresholds
};

struct NamedUse {
    const char* name;
    const char* type;  // "int32" or "float64"
    bool owned;        // registered by this gauge (else only read or written by it)
    const char* meaning;
};

struct KeyEventUse {
    uint32_t id;
    const char* when;
};

struct GaugeReference {
    const char* name;
    const char* summary;
    std::vector<TokenUse> tokens{};
    std::vector<NamedUse> named{};
    std::vector<const char*> clicks{};  // what a click does, per child mouse area in list order
    std::vector<KeyEventUse> key_events{};
    std::vector<const char*> sounds{};  // file stems, as scenario sound expectations name them
    const char* shared = nullptr;     // the shared-memory word it reads, if any
    const char* shared_meaning = nullptr;
};

const std::vector<GaugeReference>& gauge_references();
const GaugeReference* find_reference(const std::string& gauge);

// Names a scenario may use anywhere on the panel.
bool known_named(const std::string& name);
bool known_sound(const std::string& name);
bool known_shared(const std::string& name);
// The lists, comma-separated, for error messages.
std::string named_list();
std::string sound_list();
std::string shared_list();

}  // namespace bench

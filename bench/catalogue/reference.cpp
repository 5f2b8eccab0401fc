/*
 * Parses each gauge's compiled-in facts JSON into GaugeReference records once, on first use, and
 * answers lookups over them. read_references walks facts_texts in order and gives each text a
 * Reader. The Reader checks the shape of each field and copies every string into a store that
 * lasts as long as the program, so the records' const char* fields stay valid. gauge_references
 * caches the result in a function-local static. Every other lookup scans that vector in gauge
 * order, and the name sets behind the known_* and *_list functions are built from it the first
 * time each is asked for.
 */
#include "reference.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "facts_text.h"
#include "tokens.h"

namespace bench {
namespace {

using nlohmann::json;

// The facts' texts live as long as the program; the records point into them.
class Reader {
public:
    // The gauge name is used as the record's name and as the prefix of every error message; it
    // points into facts_texts.
    explicit Reader(const char* gauge) : gauge_(gauge) {}

    // List fields may be absent (list then gives an empty one), but text fields are required. Any
    // bad shape throws runtime_error prefixed with the gauge's name, and json errors from get
    // calls are rewrapped by read_references.
    GaugeReference read(const json& facts) {
        GaugeReference reference{.name = gauge_, .summary = text(facts, "summary")};
        for (const json& use : list(facts, "reads")) reference.tokens.push_back({number(use, "token"), text(use, "use")});
        for (const json& named : list(facts, "named")) {
            const char* type = text(named, "type");
            // Only these three exact type strings pass; unsigned_named later tells uint32 apart by
            // this same text.
            if (std::string(type) != "int32" && std::string(type) != "uint32" && std::string(type) != "float64")
                fail(std::string("named variable type \"") + type + "\" is none of int32, uint32, float64");
            // "owned" defaults to false when absent, so a variable counts as registered by this
            // gauge only where its facts say true.
            reference.named.push_back({text(named, "name"), type, named.value("owned", false), text(named, "meaning")});
        }
        for (const json& area : list(facts, "areas")) {
            const json& box = area.at("box");
            // Elements are read as x, y, width, height in that order; a non-integer element makes
            // get throw a json exception.
            if (!box.is_array() || box.size() != 4) fail("an area's box is not [x, y, width, height]");
            reference.areas.push_back({box[0].get<int32_t>(), box[1].get<int32_t>(), box[2].get<int32_t>(), box[3].get<int32_t>(),
                                       text(area, "does")});
        }
        for (const json& element : list(facts, "elements")) reference.elements.push_back(read_element(element));
        for (const json& event : list(facts, "key_events"))
            reference.key_events.push_back({number(event, "id"), text(event, "meaning"), text(event, "when")});
        // A missing "working" reads as an empty object; value() returns a copy, so this is a local
        // json rather than a reference.
        const json working = facts.value("working", json::object());
        if (!working.is_object()) fail("\"working\" is not {variable: value, ...}");
        for (const auto& [name, value] : working.items()) {
            // Names go through find_token, so an alias such as sphere_bank is stored as the token
            // it stands for (0x4F).
            const TokenInfo* token = find_token(name);
            if (!token) fail("\"working\" names " + name + ", which is no known variable");
            if (!value.is_number()) fail("\"working\" gives " + name + " no number");
            reference.working.push_back({token->token, value.get<double>()});
        }
        for (const json& sound : list(facts, "sounds")) reference.sounds.push_back({text(sound, "name"), text(sound, "when")});
        // "shared" is optional, but when present both its name and its meaning are required;
        // otherwise both fields stay null.
        if (facts.contains("shared")) {
            reference.shared = text(facts.at("shared"), "name");
            reference.shared_meaning = text(facts.at("shared"), "meaning");
        }
        return reference;
    }

private:
    ElementFacts read_element(const json& element) {
        ElementFacts facts{text(element, "name"), text(element, "shows")};
        // JSON object keys are strings, so each value is parsed from its key: {"-1": "out"}
        // becomes value -1.0 with meaning "out".
        const json values = element.value("values", json::object());
        for (const auto& [value, meaning] : values.items())
            facts.values.push_back({std::stod(value), keep(meaning.get<std::string>())});
        return facts;
    }

    // Missing and non-string fields fail alike. The pointer returned is into keep's store, not
    // into the json, which is gone once read returns.
    const char* text(const json& object, const char* field) {
        if (!object.contains(field) || !object.at(field).is_string()) fail(std::string("\"") + field + "\" is missing or not text");
        return keep(object.at(field).get<std::string>());
    }

    // Token and event numbers are written in hex, as "0x1011C".
    uint32_t number(const json& object, const char* field) { return uint32_t(std::stoul(text(object, field), nullptr, 16)); }

    // The static empty array lets a missing list be returned by reference, just like a present
    // one.
    const json& list(const json& facts, const char* field) {
        static const json none = json::array();
        if (!facts.contains(field)) return none;
        if (!facts.at(field).is_array()) fail(std::string("\"") + field + "\" is not a list");
        return facts.at(field);
    }

    [[noreturn]] void fail(const std::string& what) { throw std::runtime_error(std::string(gauge_) + " facts: " + what); }

    // A deque does not move existing elements on emplace_back, so every c_str pointer handed out
    // stays valid as more texts are kept; the store is shared by all Readers and never cleared.
    static const char* keep(std::string text) {
        static std::deque<std::string> texts;
        return texts.emplace_back(std::move(text)).c_str();
    }

    const char* gauge_;
};

// Gauges are read in facts_texts order, which is the order every later scan and every "first that
// uses it" rule follows.
std::vector<GaugeReference> read_references() {
    std::vector<GaugeReference> references;
    for (size_t i = 0; i < facts_text_count; ++i) {
        Reader reader(facts_texts[i].gauge);
        try {
            references.push_back(reader.read(json::parse(facts_texts[i].json)));
        } catch (const json::exception& error) {
            throw std::runtime_error(std::string(facts_texts[i].gauge) + " facts: " + error.what());
        }
    }
    return references;
}

}  // namespace

const std::vector<GaugeReference>& gauge_references() {
    // Built once on the first call; if reading throws, the static stays uninitialised and the next
    // call tries again.
    static const std::vector<GaugeReference> references = read_references();
    return references;
}

const GaugeReference* find_reference(const std::string& gauge) {
    for (const GaugeReference& reference : gauge_references())
        if (gauge == reference.name) return &reference;
    return nullptr;
}

const ElementFacts* find_element(const std::string& gauge, const std::string& element) {
    if (const GaugeReference* reference = find_reference(gauge))
        for (const ElementFacts& facts : reference->elements)
            if (element == facts.name) return &facts;
    return nullptr;
}

std::optional<std::string> describe_value(const std::string& gauge, const std::string& element, double value) {
    if (const ElementFacts* facts = find_element(gauge, element))
        for (const ValueMeaning& meaning : facts->values)
            if (meaning.value == value) return meaning.meaning;
    return std::nullopt;
}

// Gives one entry per name that no gauge owns, in order of first appearance, each being the record
// find_named picks.
std::vector<const NamedUse*> named_from_outside() {
    std::vector<const NamedUse*> outside;
    for (const GaugeReference& reference : gauge_references())
        for (const NamedUse& named : reference.named) {
            const NamedUse* found = find_named(named.name);
            const bool listed = std::any_of(outside.begin(), outside.end(),
                                            [&](const NamedUse* other) { return std::string(other->name) == named.name; });
            // If any gauge owns the name, find_named returns that owned record, so the name is
            // skipped even in a gauge that only uses it.
            if (!found->owned && !listed) outside.push_back(found);
        }
    return outside;
}

// An owning record is returned at once; otherwise the first non-owned record seen is kept; an
// unknown name gives null.
const NamedUse* find_named(const std::string& name) {
    const NamedUse* used = nullptr;
    for (const GaugeReference& reference : gauge_references())
        for (const NamedUse& named : reference.named)
            if (name == named.name) {
                if (named.owned) return &named;
                if (!used) used = &named;
            }
    return used;
}

bool unsigned_named(const std::string& name) {
    const NamedUse* use = find_named(name);
    return use && std::string(use->type) == "uint32";
}

bool named_value_fits(const std::string& name, double value) {
    if (!unsigned_named(name)) return true;
    // Unknown, signed and float variables take any value. For a uint32 one, NaN fails the
    // comparisons, 3.5 fails the floor test, 2147483648 is above the maximum, and -0.0 passes
    // because it compares equal to 0.
    return value >= 0 && value <= double(unsigned_named_max) && value == std::floor(value);
}

const char* key_event_meaning(uint32_t id) {
    for (const GaugeReference& reference : gauge_references())
        for (const KeyEventUse& event : reference.key_events)
            if (event.id == id) return event.meaning;
    // The first gauge that lists the id supplies the meaning.
    return "";
}

namespace {

// Each callback adds one gauge's names to the shared set; std::set sorts and drops duplicates, so
// a name used by two gauges appears once.
template <class Each>
std::set<std::string> collect(Each each) {
    std::set<std::string> names;
    for (const GaugeReference& reference : gauge_references()) each(reference, names);
    return names;
}

const std::set<std::string>& named_names() {
    static const std::set<std::string> names = collect([](const GaugeReference& reference, std::set<std::string>& into) {
        for (const NamedUse& named : reference.named) into.insert(named.name);
    });
    return names;
}

const std::set<std::string>& sound_names() {
    static const std::set<std::string> names = collect([](const GaugeReference& reference, std::set<std::string>& into) {
        for (const SoundUse& sound : reference.sounds) into.insert(sound.name);
    });
    return names;
}

const std::set<std::string>& shared_names() {
    static const std::set<std::string> names = collect([](const GaugeReference& reference, std::set<std::string>& into) {
        // Gauges without a shared word leave it null and add nothing.
        if (reference.shared) into.insert(reference.shared);
    });
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    // The separator goes only between names: {"a","b","c"} gives "a, b, c", and an empty set gives
    // an empty string.
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

// Each set is built on its first query, which also reads every gauge's facts if nothing has yet.
bool known_named(const std::string& name) { return named_names().count(name) != 0; }
bool known_sound(const std::string& name) { return sound_names().count(name) != 0; }
bool known_shared(const std::string& name) { return shared_names().count(name) != 0; }
std::string named_list() { return joined(named_names()); }
std::string sound_list() { return joined(sound_names()); }
std::string shared_list() { return joined(shared_names()); }

}  // namespace bench

/*
 * Turns what the panel shows into expectations, and judges expectations against what it shows.
 * observed_expectations walks the element nodes of each installed gauge. For every named element
 * it emits one JSON object with the element's visibility and first value, then one object per
 * later channel, each with a tolerance from observed_tolerance. value_channels decides how many
 * channels a kind has. check_expectation dispatches on the Expectation variant and reads the
 * Observed snapshot, or shared memory through observe. It returns an empty string when the
 * expectation holds, else a message after `where`. hex formats key ids for these messages and for
 * the runner's log.
 */
#include "expectations.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "observe.h"

namespace bench {

std::string hex(uint32_t value) {
    std::ostringstream out;
    // std::uppercase with std::hex makes the digits A–F upper case, so 65820 prints as "0x1011C";
    // there is no zero padding.
    out << "0x" << std::uppercase << std::hex << value;
    return out.str();
}

int value_channels(uint32_t kind) {
    // A kind not listed here falls to 0, so observed_expectations gives such an element a
    // visibility expectation only.
    switch (kind) {
    case kind_needle:
    case kind_icon: return 1;
    case kind_slider:
    case kind_moving_image: return 2;
    case kind_sprite:
    case kind_string: return 3;
    default: return 0;
    }
}

// The relative part wins above a magnitude of 100: a value of 250 gets 2.5e-4, while a value of 3
// gets 3e-6, so the 1e-4 floor applies. fabs makes negative values scale the same way.
double observed_tolerance(double value) { return std::max(1e-4, std::fabs(value) * 1e-6); }

nlohmann::json observed_expectations(const std::map<std::string, host::Gauge*>& gauges, const ElementNames& names) {
    nlohmann::json expectations = nlohmann::json::array();
    for (const auto& [id, gauge] : gauges) {
        const auto named = names.find(id);
        // A gauge that is not installed, or whose id has no names list, adds nothing. Map order
        // makes the output sorted by placement id.
        if (!gauge->installed() || named == names.end()) continue;
        for (const auto& node : gauge->elements()) {
            const size_t i = size_t(node->index);
            // An element whose index lies past its names list has no name to address it by, so it
            // is skipped.
            if (i >= named->second.size()) continue;
            const std::string element = id + "." + named->second[i];
            std::vector<nlohmann::json> seen;
            // The first object carries the visibility; channel 0's value is merged into it below
            // through seen.back().
            seen.push_back(nlohmann::json{{"element", element}, {"visible", drawn(*node)}});
            for (int channel = 0; channel < value_channels(node->kind()); ++channel) {
                const double value = node->values[channel];
                if (!std::isfinite(value)) continue;
                // Channels after 0 get their own object with a "channel" field. A non-finite
                // channel pushes nothing, so seen.back() never points at a skipped channel. If
                // channel 0 is non-finite, the first object keeps only its visibility.
                if (channel > 0) seen.push_back(nlohmann::json{{"element", element}, {"channel", channel}});
                seen.back()["value"] = value;
                seen.back()["tolerance"] = observed_tolerance(value);
            }
            // Each element's visibility object comes out ahead of its channel objects.
            for (nlohmann::json& expectation : seen) expectations.push_back(std::move(expectation));
        }
    }
    return expectations;
}

std::string check_expectation(const Expectation& expectation, const Observed& observed, const std::string& where) {
    std::ostringstream failure;
    // An alternative not handled below, such as the picture one, leaves failure empty and so
    // counts as held.
    if (auto* element = std::get_if<ExpectElement>(&expectation)) {
        const auto found = observed.gauges.find(element->gauge);
        const std::string name = element->gauge + "." + element->element;
        // A missing gauge, an uninstalled one, and an index past its elements all give the same
        // "not installed" text.
        if (found == observed.gauges.end() || !found->second->installed() ||
            element->index >= found->second->elements().size()) {
            failure << where << name << " expected, but the gauge is not installed";
        } else {
            const host::ElementNode& node = found->second->element(element->index);
            // Visibility is judged only when the expectation gives one.
            if (element->visible && *element->visible != drawn(node))
                failure << where << name << " expected " << (*element->visible ? "visible" : "hidden") << ", seen "
                        << (drawn(node) ? "visible" : "hidden");
            const double seen = node.values[element->channel];
            // The test is written as !(difference <= tolerance), so a NaN on either side fails
            // instead of passing.
            if (element->value && !(std::fabs(seen - *element->value) <= element->tolerance))
                failure << where << name << " expected value " << *element->value << " (within " << element->tolerance
                        << "), seen " << seen;
        }
    } else if (auto* key = std::get_if<ExpectKeyEvent>(&expectation)) {
        bool found = false;
        std::ostringstream seen;
        for (const host::KeyEvent& event : observed.panel.key_events()) {
            // sent just before or in this cycle
            if (event.cycle + 1 < observed.cycle || event.cycle > observed.cycle) continue;
            seen << " " << hex(event.id) << "=" << event.value;
            // With observed.cycle 10, events of cycles 9 and 10 count. Every counted event is
            // listed in seen even after a match, so a failure shows them all. With no expected
            // value, any value matches.
            found = found || (event.id == key->id && (!key->value || *key->value == event.value));
        }
        if (!found)
            failure << where << "key event " << hex(key->id)
                    << (key->value ? " with value " + std::to_string(*key->value) : std::string()) << " expected; seen:"
                    << (seen.str().empty() ? " none" : seen.str());
    } else if (auto* message = std::get_if<ExpectMessage>(&expectation)) {
        bool found = false;
        // This is a substring match against every message shown so far, not only those of this
        // cycle.
        for (const std::string& shown : observed.messages) found = found || shown.find(message->text) != std::string::npos;
        if (!found)
            failure << where << "message containing \"" << message->text << "\" expected; " << observed.messages.size()
                    << " shown";
    } else if (auto* named = std::get_if<ExpectNamed>(&expectation)) {
        // nullopt means no gauge has registered the name; that case gets its own message.
        const std::optional<double> seen = observed.panel.named().read(named->name);
        if (!seen)
            failure << where << "named variable " << named->name << " expected " << named->value << ", but nothing registers it";
        else if (!(std::fabs(*seen - named->value) <= named->tolerance))
            failure << where << "named variable " << named->name << " expected " << named->value << " (within "
                    << named->tolerance << "), seen " << *seen;
    } else if (auto* shared = std::get_if<ExpectShared>(&expectation)) {
        const std::optional<int32_t> seen = observe::read_shared_word(shared->name);
        // An empty optional never equals the expected int32, so memory that cannot be read fails.
        if (seen != shared->value)
            failure << where << "shared word " << shared->name << " expected " << shared->value << ", seen "
                    << (seen ? std::to_string(*seen) : std::string("no such memory"));
    } else if (auto* sound = std::get_if<ExpectSound>(&expectation)) {
        bool found = false;
        std::ostringstream seen;
        for (const auto& [name, started] : observed.sounds) {
            seen << " " << name << (started ? " started" : " stopped");
            // This matches any sound event of this cycle with the same name and the same
            // direction, started or stopped.
            found = found || (name == sound->sound && started == sound->started);
        }
        if (!found)
            failure << where << "sound " << sound->sound << (sound->started ? " started" : " stopped")
                    << " expected; seen:" << (seen.str().empty() ? " nothing" : seen.str());
    }
    return failure.str();
}

}  // namespace bench

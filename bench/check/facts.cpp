// The one place the validator reads the gauge catalogue.
#include "internal.h"
#include "reference.h"

namespace bench::check {

// Rules are looked up before the catalogue, so a gauge the catalogue lacks still carries its rules
// and edges while its other fields stay at their defaults.
Facts facts_of(const std::string& gauge) {
    Facts facts;
    // A gauge's rules are aimed at whether or not the catalogue knows it.
    if (const rules::GaugeRules* rules = rules::rules_of(gauge)) {
        facts.rules = true;
        facts.edges = rules::edges_of(*rules);
    }
    const GaugeReference* reference = find_reference(gauge);
    if (!reference) return facts;
    facts.known = true;
    for (const TokenUse& use : reference->tokens) facts.tokens.push_back(use.token);
    for (const NamedUse& use : reference->named) {
        facts.named.push_back(use.name);
        // owned is always a subset of named.
        if (use.owned) facts.owned.push_back(use.name);
    }
    for (const KeyEventUse& use : reference->key_events) facts.key_events.insert(use.id);
    // Only a set shared word is copied; otherwise shared stays empty.
    if (reference->shared) facts.shared = reference->shared;
    facts.sounds = !reference->sounds.empty();
    return facts;
}

// The panel's facts join those of its gauges: token and name lists are concatenated with
// duplicates kept, key events are deduplicated by the set, known and sounds are ORed, and rules
// and edges are not gathered.
Facts facts_of(const Layout& layout) {
    Facts panel;
    for (const PlacedGauge& placed : layout.gauges) {
        const Facts facts = facts_of(placed.name);
        panel.known = panel.known || facts.known;
        panel.tokens.insert(panel.tokens.end(), facts.tokens.begin(), facts.tokens.end());
        panel.named.insert(panel.named.end(), facts.named.begin(), facts.named.end());
        panel.owned.insert(panel.owned.end(), facts.owned.begin(), facts.owned.end());
        panel.key_events.insert(facts.key_events.begin(), facts.key_events.end());
        // A later gauge's shared word replaces an earlier one's, so the last non-empty one in
        // layout order wins.
        if (!facts.shared.empty()) panel.shared = facts.shared;
        panel.sounds = panel.sounds || facts.sounds;
    }
    return panel;
}

}  // namespace bench::check

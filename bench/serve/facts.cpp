/*
 * Builds the page's JSON facts for each gauge in the reference: its summary, what each mouse area
 * does and what it needs, how it reads each token, and its presets with their variables keyed by
 * token.
 */
#include "facts.h"

#include "expectations.h"
#include "reference.h"
#include "tokens.h"

namespace serve {

nlohmann::json gauge_facts() {
    nlohmann::json facts = nlohmann::json::object();
    for (const bench::GaugeReference& reference : bench::gauge_references()) {
        nlohmann::json tokens = nlohmann::json::object();
        for (const bench::TokenUse& use : reference.tokens) tokens[bench::hex(use.token)] = use.use;
        nlohmann::json clicks = nlohmann::json::array(), needs = nlohmann::json::array();
        for (const bench::AreaUse& area : reference.areas) {
            clicks.push_back(area.does);
            nlohmann::json area_needs = nlohmann::json::array();
            for (const bench::AreaNeed& need : area.needs)
                area_needs.push_back({{need.shared ? "shared" : "token", need.shared ? need.shared : bench::hex(need.token)},
                                      {"test", need.test}, {"value", need.value}});
            // The needs and clicks arrays stay aligned, so entry i of each describes the same
            // area.
            needs.push_back(area_needs);
        }
        nlohmann::json presets = nlohmann::json::array();
        // The page sets a preset's variables by token, as its fields do.
        for (const bench::Preset& preset : reference.presets) {
            // A preset's step is stored as JSON text, and a malformed one makes the parse throw.
            nlohmann::json step = nlohmann::json::parse(preset.step), set = nlohmann::json::object();
            const nlohmann::json named = step.value("set", nlohmann::json::object());
            for (const auto& [name, value] : named.items())
                if (const bench::TokenInfo* info = bench::lookup_token(name)) set[bench::hex(info->token)] = value;
            step["set"] = set;
            presets.push_back({{"name", preset.name}, {"step", step}});
        }
        // A second reference with the same name replaces the first.
        facts[reference.name] = {{"summary", reference.summary}, {"clicks", clicks}, {"needs", needs}, {"tokens", tokens},
                                 {"presets", presets}};
    }
    return facts;
}

}  // namespace serve

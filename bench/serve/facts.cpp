#include "facts.h"

#include "expectations.h"
#include "reference.h"

namespace serve {

nlohmann::json gauge_facts() {
    nlohmann::json facts = nlohmann::json::object();
    for (const bench::GaugeReference& reference : bench::gauge_references()) {
        nlohmann::json tokens = nlohmann::json::object();
        for (const bench::TokenUse& use : reference.tokens) tokens[bench::hex(use.token)] = use.use;
        nlohmann::json clicks = nlohmann::json::array();
        for (const bench::AreaUse& area : reference.areas) clicks.push_back(area.does);
        facts[reference.name] = {{"summary", reference.summary}, {"clicks", clicks}, {"tokens", tokens}};
    }
    return facts;
}

}  // namespace serve

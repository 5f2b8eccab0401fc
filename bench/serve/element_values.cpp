#include "element_values.h"

#include "expectations.h"

namespace serve {

nlohmann::json element_values(const std::map<std::string, host::Gauge*>& gauges, const bench::ElementNames& names) {
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [gauge_name, gauge] : gauges) {
        if (!gauge->installed()) continue;
        const auto named = names.find(gauge_name);
        for (const auto& node : gauge->elements()) {
            const int count = bench::value_channels(node->kind());
            if (count == 0) continue;
            const size_t i = size_t(node->index);
            const std::string element = named != names.end() && i < named->second.size() ? named->second[i] : std::to_string(i);
            values[gauge_name + "." + element] = std::vector<double>(node->values, node->values + count);
        }
    }
    return values;
}

}  // namespace serve

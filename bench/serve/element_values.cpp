#include "element_values.h"

namespace serve {
namespace {

int channels(uint32_t kind) {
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

}  // namespace

nlohmann::json element_values(const std::map<std::string, host::Gauge*>& gauges, const bench::ElementNames& names) {
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [gauge_name, gauge] : gauges) {
        if (!gauge->installed()) continue;
        const auto named = names.find(gauge_name);
        for (const auto& node : gauge->elements()) {
            const int count = channels(node->kind());
            if (count == 0) continue;
            const size_t i = size_t(node->index);
            const std::string element = named != names.end() && i < named->second.size() ? named->second[i] : std::to_string(i);
            values[gauge_name + "." + element] = std::vector<double>(node->values, node->values + count);
        }
    }
    return values;
}

}  // namespace serve

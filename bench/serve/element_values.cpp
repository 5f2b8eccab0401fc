#include "element_values.h"

#include <algorithm>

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

void element_channels(const std::map<std::string, host::Gauge*>& gauges, std::vector<ElementChannels>& out) {
    out.clear();
    for (const auto& [gauge_name, gauge] : gauges) {
        if (!gauge->installed()) continue;
        for (const auto& node : gauge->elements()) {
            const int count = channels(node->kind());
            if (count == 0) continue;
            ElementChannels& element = out.emplace_back();
            element.gauge_name = gauge_name, element.gauge = gauge, element.index = node->index, element.count = count;
            std::copy(node->values, node->values + count, element.values);
        }
    }
}

std::string element_name(const ElementChannels& element, const bench::ElementNames& names) {
    const auto named = names.find(element.gauge_name);
    const size_t i = size_t(element.index);
    return element.gauge_name + "." +
           (named != names.end() && i < named->second.size() ? named->second[i] : std::to_string(i));
}

}  // namespace serve

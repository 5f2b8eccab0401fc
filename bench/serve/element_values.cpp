/*
 * Flattens the channel values of every installed gauge's elements into a reusable vector, and
 * names each element the way scenario expectations do.
 */
#include "element_values.h"

#include <algorithm>
#include "expectations.h"

namespace serve {

void element_channels(const std::map<std::string, host::Gauge*>& gauges, std::vector<ElementChannels>& out) {
    out.clear();
    for (const auto& [gauge_name, gauge] : gauges) {
        if (!gauge->installed()) continue;
        for (const auto& node : gauge->elements()) {
            const int count = bench::value_channels(node->kind());
            // Elements whose kind has no channels (statics) get no entry.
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
    // When the gauge has no names, or the index is past its list, the number stands in: element 4
    // of gauge "fuel" reads "fuel.4".
    return element.gauge_name + "." +
           (named != names.end() && i < named->second.size() ? named->second[i] : std::to_string(i));
}

}  // namespace serve

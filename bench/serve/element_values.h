// What the page plots of the gauges' elements: each element's channel values after the last
// update, as scenario expectations name and number them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host.h"
#include "scenario.h"

namespace serve {

// One element's channel values after the last update: one for a needle or icon, x and y for
// a slider or moving image, x, y and rotation for a sprite, three sources for a string.
// Statics have none.
struct ElementChannels {
    std::string gauge_name;  // its key in the gauges' map
    const host::Gauge* gauge = nullptr;
    int index = 0;  // ElementNode::index
    int count = 0;
    double values[3] = {};
    // The same element (whatever its values).
    bool same_element(const ElementChannels& other) const {
        return gauge == other.gauge && index == other.index && count == other.count && gauge_name == other.gauge_name;
    }
};

// Every element with channels of every installed gauge, in gauge name and tree order, into
// `out` (emptied first; its memory is reused).
void element_channels(const std::map<std::string, host::Gauge*>& gauges, std::vector<ElementChannels>& out);
// How scenario expectations name it: "gauge.element".
std::string element_name(const ElementChannels& element, const bench::ElementNames& names);

}  // namespace serve

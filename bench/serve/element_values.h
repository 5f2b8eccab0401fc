// What the page plots of the gauges' elements: each element's channel values after the last
// update, as scenario expectations name and number them.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "host.h"
#include "scenario.h"

namespace serve {

// {"gauge.element": [channel 0, 1, ...]} for every element with channels of every installed
// gauge: one value for a needle or icon, x and y for a slider or moving image, x, y and
// rotation for a sprite, three sources for a string. Statics have none and are left out.
nlohmann::json element_values(const std::map<std::string, host::Gauge*>& gauges, const bench::ElementNames& names);

}  // namespace serve

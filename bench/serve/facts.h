// What the page tells a person about the gauges, beside what they show: what each gauge is,
// what each of its mouse areas does and how it reads each variable, from the gauges' own
// reference. The one place the page's facts come from.
#pragma once

#include <nlohmann/json.hpp>

namespace serve {

// {"gauge": {"summary": "...", "clicks": ["what child area 1 does", ...],
//            "needs": [[{"shared": "LIMITSELMAP", "test": "equals", "value": 1}, ...] for area 1, ...],
//            "tokens": {"0x4A": "how it reads it", ...},
//            "presets": [{"name": "power up", "step": {"set": {...}, "shared": {...}}}, ...]}, ...}
nlohmann::json gauge_facts();

}  // namespace serve

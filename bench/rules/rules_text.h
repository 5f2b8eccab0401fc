// The gauges' rules files as the build found them (gauges/<name>/rules.json), compiled in by
// the rules room's generated rules_text.cpp.
#pragma once

#include <cstddef>

namespace bench::rules {

struct RulesText {
    const char* gauge;
    const char* json;
};

extern const RulesText rules_texts[];
extern const size_t rules_text_count;

}  // namespace bench::rules

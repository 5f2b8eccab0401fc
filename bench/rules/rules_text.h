// The gauges' rules files as the build found them (gauges/<name>/rules.json, and the test
// fixtures'), compiled in by the generated rules_text.cpp.
#pragma once

#include <cstddef>

namespace bench::rules {

struct RulesText {
    const char* gauge;
    const char* json;
    const char* elements;  // a fixture's element names, one a line in tree order; null: its facts'
};

extern const RulesText rules_texts[];
extern const size_t rules_text_count;

}  // namespace bench::rules

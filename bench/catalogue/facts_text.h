// The gauges' facts files as the build found them (gauges/<name>/facts.json), compiled in by
// the catalogue's generated facts_text.cpp.
#pragma once

#include <cstddef>

namespace bench {

struct FactsText {
    const char* gauge;
    const char* json;
};

extern const FactsText facts_texts[];
extern const size_t facts_text_count;

}  // namespace bench

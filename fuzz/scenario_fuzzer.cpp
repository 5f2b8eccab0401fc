// Fuzz target for the scenario reader: each input is a scenario file's text. Whatever the
// text, the reader returns a scenario or refuses it with one InputError; no other exception,
// no read outside the text, no allocation beyond what the text warrants.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bench::ElementNames names = {{"adimain", {"sphere", "bank_pointer", "flag"}}, {"traffic", {"needle"}}};
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const bench::Scenario scenario = bench::parse_scenario(text, "fuzz/scenario.json", names);
        if (scenario.cycles == 0) std::abort();
    } catch (const bench::InputError&) {
    }
    return 0;
}

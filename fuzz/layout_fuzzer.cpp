// Fuzz target for the panel layout reader: each input is a layout file's bytes. Whatever the
// bytes, the reader returns a layout within its limits or refuses it with one InputError.
#include <cstdint>
#include <cstdlib>

#include "layout.h"
#include "memory_file.h"
#include "run_limits.h"
#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const bench::Layout layout = bench::read_layout(fuzz::hold_in_memory_file(data, size));
        if (layout.width < 1 || layout.width > bench::max_panel_side || layout.height < 1 ||
            layout.height > bench::max_panel_side)
            std::abort();
    } catch (const bench::InputError&) {
    }
    return 0;
}

// Fuzz target for the resource file reader (a module's <name>.res): each input is the file's
// bytes. Whatever the bytes, the reader returns bitmaps that hold every pixel their size
// claims, or refuses the file with one std::runtime_error.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "memory_file.h"
#include "resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        for (const auto& [id, bitmap] : host::read_resource_bitmaps(fuzz::hold_in_memory_file(data, size))) {
            if (bitmap.width < 1 || bitmap.height < 1) std::abort();
            if (bitmap.bit_count == 8 && bitmap.indices.size() != size_t(bitmap.width) * size_t(bitmap.height)) std::abort();
            volatile uint32_t sink = bitmap.rgb(bitmap.width - 1, bitmap.height - 1);
            (void)sink;
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}

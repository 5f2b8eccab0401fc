// Fuzz target for the WAVE reader: each input is a file's bytes, read through the platform's
// file I/O from an in-memory file. Whatever the bytes, the reader must return a result code
// without reading outside the file, leaking, or asking for more memory than the file holds.
#include <cstdint>
#include <cstdlib>

#include "memory_file.h"
#include "wave_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* memory_path = fuzz::hold_in_memory_file(data, size);

    UINT sample_size = 0;
    WAVEFORMATEX* format = nullptr;
    BYTE* samples = nullptr;
    if (load_wave_file(memory_path, &sample_size, &format, &samples) == 0) {
        // The samples came from the file: never more than it holds.
        if (sample_size > size || !format || !samples) std::abort();
        volatile BYTE sink = sample_size ? samples[sample_size - 1] : 0;
        (void)sink;
        GlobalFree(format);
        GlobalFree(samples);
    } else if (format || samples) {
        std::abort();
    }
    (void)is_pcm_wave(memory_path);
    return 0;
}

// Fuzz target for the WAVE reader: each input is a file's bytes, read through the platform's
// file I/O from an in-memory file. Whatever the bytes, the reader must return a result code
// without reading outside the file, leaking, or asking for more memory than the file holds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "wave_reader.h"

namespace {

int memory_file = -1;
char memory_path[64];

void open_memory_file() {
    memory_file = memfd_create("wave", 0);
    if (memory_file < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    std::snprintf(memory_path, sizeof memory_path, "/proc/self/fd/%d", memory_file);
}

void hold(const uint8_t* data, size_t size) {
    if (ftruncate(memory_file, 0) != 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t written = pwrite(memory_file, data + done, size - done, static_cast<off_t>(done));
        if (written <= 0) std::abort();
        done += static_cast<size_t>(written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (memory_file < 0) open_memory_file();
    hold(data, size);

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

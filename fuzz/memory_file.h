// An in-memory file for fuzz targets whose reader takes a path: each input's bytes are put in
// one anonymous memory file, named by its /proc/self/fd path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// The path of the memory file, now holding exactly `data`.
inline const char* hold_in_memory_file(const uint8_t* data, size_t size) {
    static int memory_file = -1;
    static char memory_path[64];
    if (memory_file < 0) {
        memory_file = memfd_create("fuzz", 0);
        if (memory_file < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        std::snprintf(memory_path, sizeof memory_path, "/proc/self/fd/%d", memory_file);
    }
    if (ftruncate(memory_file, 0) != 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t written = pwrite(memory_file, data + done, size - done, static_cast<off_t>(done));
        if (written <= 0) std::abort();
        done += static_cast<size_t>(written);
    }
    return memory_path;
}

}  // namespace fuzz

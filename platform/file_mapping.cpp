// Named shared memory on POSIX shared-memory objects; see file_mapping.h.
#include "file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace {

// What a mapping handle stands for: the open object and whether views may write to it.
struct Mapping {
    int fd = -1;
    bool writable = false;
};

// Views mapped and not yet unmapped, by address, with their lengths for munmap.
std::mutex views_lock;
std::map<const void*, size_t> views;

constexpr mode_t object_mode = 0600;
constexpr size_t word_size = sizeof(int32_t);

std::string object_name(std::string_view name) { return "/" + std::string(name); }

// Opens the object, creating it at `size` zero bytes when absent; -1 on failure. A creation
// that loses a race with another process opens what that process created.
int open_or_create(std::string_view name, bool writable, off_t size) {
    const std::string path = object_name(name);
    const int access = writable ? O_RDWR : O_RDONLY;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (size > 0) {
            const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, object_mode);
            if (fd >= 0) {
                if (fchmod(fd, object_mode) == 0 && ftruncate(fd, size) == 0) {
                    if (writable) return fd;
                    close(fd);
                    return shm_open(path.c_str(), access, 0);
                }
                close(fd);
                shm_unlink(path.c_str());
                return -1;
            }
            if (errno != EEXIST) return -1;
        }
        const int fd = shm_open(path.c_str(), access, 0);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    return -1;
}

off_t object_size(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? status.st_size : -1;
}

// A view of the first 4 bytes of the object, or null when it is absent or too small.
// A writing view creates the object when absent.
int32_t* word_view(std::string_view name, bool write) {
    if (!platform::valid_shared_memory_name(name)) return nullptr;
    const int fd = write ? open_or_create(name, true, word_size) : shm_open(object_name(name).c_str(), O_RDONLY, 0);
    if (fd < 0) return nullptr;
    const int protect = PROT_READ | (write ? PROT_WRITE : 0);
    void* view = object_size(fd) >= off_t(word_size) ? mmap(nullptr, word_size, protect, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    return view == MAP_FAILED ? nullptr : static_cast<int32_t*>(view);
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileMappingA(HANDLE file, void*, DWORD protection, DWORD size_high, DWORD size_low,
                                 LPCSTR name) {
    if (file != INVALID_HANDLE_VALUE || !name || !platform::valid_shared_memory_name(name)) return nullptr;
    if (protection != PAGE_READWRITE && protection != PAGE_READONLY) return nullptr;
    const uint64_t size = (uint64_t(size_high) << 32) | size_low;
    if (size == 0 || size > uint64_t(INT64_MAX)) return nullptr;
    const bool writable = protection == PAGE_READWRITE;
    const int fd = open_or_create(name, writable, off_t(size));
    if (fd < 0) return nullptr;
    return new Mapping{fd, writable};
}

LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes) {
    if (!mapping || mapping == INVALID_HANDLE_VALUE) return nullptr;
    const auto& opened = *static_cast<Mapping*>(mapping);
    const bool write = access == FILE_MAP_ALL_ACCESS || (access & FILE_MAP_WRITE) != 0;
    if (write && !opened.writable) return nullptr;
    const uint64_t offset = (uint64_t(offset_high) << 32) | offset_low;
    const off_t size = object_size(opened.fd);
    if (size < 0 || offset % uint64_t(sysconf(_SC_PAGESIZE)) != 0 || offset >= uint64_t(size)) return nullptr;
    const uint64_t available = uint64_t(size) - offset;
    if (bytes == 0) bytes = size_t(available);
    if (bytes > available) return nullptr;
    const int protect = PROT_READ | (write ? PROT_WRITE : 0);
    void* view = mmap(nullptr, bytes, protect, MAP_SHARED, opened.fd, off_t(offset));
    if (view == MAP_FAILED) return nullptr;
    const std::lock_guard lock(views_lock);
    views[view] = bytes;
    return view;
}

BOOL WINAPI UnmapViewOfFile(const void* view) {
    size_t bytes = 0;
    {
        const std::lock_guard lock(views_lock);
        const auto found = views.find(view);
        if (found == views.end()) return 0;
        bytes = found->second;
        views.erase(found);
    }
    return munmap(const_cast<void*>(view), bytes) == 0;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return 0;
    auto* opened = static_cast<Mapping*>(handle);
    const bool closed = close(opened->fd) == 0;
    delete opened;
    return closed;
}

}  // extern "C"

namespace platform {

bool valid_shared_memory_name(std::string_view name) {
    return !name.empty() && name.size() <= 250 && name.find_first_of(std::string_view("/\0", 2)) == name.npos;
}

std::optional<int32_t> read_shared_word(std::string_view name) {
    int32_t* word = word_view(name, false);
    if (!word) return std::nullopt;
    const int32_t value = std::atomic_ref(*word).load();
    munmap(word, word_size);
    return value;
}

bool write_shared_word(std::string_view name, int32_t value) {
    int32_t* word = word_view(name, true);
    if (!word) return false;
    std::atomic_ref(*word).store(value);
    munmap(word, word_size);
    return true;
}

bool remove_shared_memory(std::string_view name) {
    return valid_shared_memory_name(name) && shm_unlink(object_name(name).c_str()) == 0;
}

}  // namespace platform

// Named shared memory on POSIX shared-memory objects; see file_mapping.h.
#include "file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What a mapping handle stands for: the open object and whether views may write to it.
struct Mapping {
    int fd = -1;
    bool writable = false;
};

constexpr mode_t object_mode = 0600;
constexpr size_t word_size = sizeof(int32_t);

// Why the last failing call of this thread failed.
thread_local std::string failure;

bool fail(std::string why) {
    failure = std::move(why);
    return false;
}

// Names are machine-wide, as a Windows session's local names are, unless PANEL_SHM_NAMESPACE
// is set: then every name is an object of that namespace's own, so that test runs side by
// side on one machine do not share the thrust panel's enable word. The namespace may be any
// text (the tests use their build folder); its hash goes into the object's name.
std::string namespace_prefix() {
    const char* space = std::getenv("PANEL_SHM_NAMESPACE");
    return platform::shared_memory_prefix(space ? space : "");
}

std::string object_name(std::string_view name) {
    static const std::string prefix = namespace_prefix();
    return "/" + prefix + std::string(name);
}

// ---- Views that survive their object shrinking ----
//
// A view reads the object's pages directly, so a page past the object's end, after another
// process shrank it, raises SIGBUS on access. The handler below gives such a page a private
// zero page instead and lets the access go on: the view then reads 0 there and its writes go
// nowhere, and the panel runs on. The registry of views is a fixed table of atomics so the
// handler can read it safely; a fault outside every view goes to the handler that was there
// before (or the default action), as if this one were not installed.

struct ViewSlot {
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> length{0};
    std::atomic<int> protection{0};
};
constexpr size_t max_views = 64;
ViewSlot view_slots[max_views];
std::mutex views_lock;  // for writers of the table; the handler only reads it
struct sigaction previous_bus_action {};
uintptr_t page_size = 4096;

extern "C" void on_bus_error(int, siginfo_t* info, void*) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (const ViewSlot& slot : view_slots) {
        const uintptr_t start = slot.start.load();
        if (start == 0 || address < start || address - start >= slot.length.load()) continue;
        const uintptr_t page = address & ~(page_size - 1);
        if (mmap(reinterpret_cast<void*>(page), size_t(page_size), slot.protection.load(),
                 MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED)
            return;
        break;
    }
    sigaction(SIGBUS, &previous_bus_action, nullptr);  // the fault repeats under it
}

void guard_views() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        page_size = uintptr_t(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previous_bus_action);
    });
}

// Maps and registers a view; null when the table is full or mmap fails.
void* map_view(int fd, size_t bytes, int protection, off_t offset) {
    guard_views();
    const std::lock_guard lock(views_lock);
    for (ViewSlot& slot : view_slots) {
        if (slot.start.load() != 0) continue;
        void* view = mmap(nullptr, bytes, protection, MAP_SHARED, fd, offset);
        if (view == MAP_FAILED) return nullptr;
        slot.length.store(bytes);
        slot.protection.store(protection);
        slot.start.store(reinterpret_cast<uintptr_t>(view));
        return view;
    }
    return nullptr;
}

bool unmap_view(const void* view) {
    const std::lock_guard lock(views_lock);
    for (ViewSlot& slot : view_slots) {
        if (slot.start.load() != reinterpret_cast<uintptr_t>(view) || view == nullptr) continue;
        // The slot goes first: once the pages are unmapped, the address may be given to a
        // mapping of someone else's, whose faults the handler must not take for this view's.
        const size_t bytes = slot.length.load();
        slot.start.store(0);
        return munmap(const_cast<void*>(view), bytes) == 0;
    }
    return false;
}

// ---- Opening objects ----

off_t object_size(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? status.st_size : -1;
}

std::string describe_errno(int error) {
    if (error == ENOENT) return "no shared memory by that name";
    if (error == EACCES || error == EPERM) return "permission denied";
    return std::strerror(error);
}

// An object may be used only when it is a plain shared-memory object of this user that no
// one else may write: whoever else could write it could also shrink it or change the word.
bool trusted(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return fail("not a shared-memory object (a device, pipe or folder has that name)");
    if (status.st_uid != geteuid())
        return fail("owned by another user (uid " + std::to_string(status.st_uid) + "); refused");
    if (status.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(status.st_mode & 07777));
        return fail(std::string("others may write it (mode ") + mode + "); refused");
    }
    return true;
}

// Opens an existing object, never blocking (a pipe of that name), and checks it. An object
// another process has just made has no size until its maker sizes it: that is waited for,
// briefly.
int open_existing(const std::string& path, int access) {
    const int fd = shm_open(path.c_str(), access | O_NONBLOCK, 0);
    if (fd < 0) {
        fail(describe_errno(errno));
        return -1;
    }
    if (!trusted(fd)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    for (int wait = 0; wait < 200 && object_size(fd) == 0; ++wait) usleep(1000);
    return fd;
}

// Opens the object, creating it at `size` zero bytes when absent; -1 on failure. The maker
// sizes the object before anyone may use it: others opening it meanwhile wait for the size.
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
                    return open_existing(path, access);
                }
                fail(describe_errno(errno));
                close(fd);
                shm_unlink(path.c_str());
                return -1;
            }
            if (errno != EEXIST) {
                fail(describe_errno(errno));
                return -1;
            }
        }
        const int fd = open_existing(path, access);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    return -1;
}

// A view of the first 4 bytes of the object, or null (with the reason) when it is absent,
// refused or too small. A writing view creates the object when absent.
int32_t* word_view(std::string_view name, bool write) {
    if (!platform::valid_shared_memory_name(name)) return fail("not a shared-memory name"), nullptr;
    const int fd = write ? open_or_create(name, true, word_size) : open_existing(object_name(name), O_RDONLY);
    if (fd < 0) return nullptr;
    void* view = nullptr;
    if (object_size(fd) < off_t(word_size))
        fail("smaller than 4 bytes");
    else if (!(view = map_view(fd, word_size, PROT_READ | (write ? PROT_WRITE : 0), 0)))
        fail(std::strerror(errno));
    close(fd);
    return static_cast<int32_t*>(view);
}

// A refusal of an existing object is said on standard error: the module only sees a null.
void say_refused(LPCSTR name) {
    if (failure.find("refused") != std::string::npos)
        std::fprintf(stderr, "shared memory %s: %s\n", name, failure.c_str());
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
    if (fd < 0) {
        say_refused(name);
        return nullptr;
    }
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
    return map_view(opened.fd, bytes, PROT_READ | (write ? PROT_WRITE : 0), off_t(offset));
}

BOOL WINAPI UnmapViewOfFile(const void* view) { return unmap_view(view); }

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

}  // namespace platform

// ---- The shared words of the observation interface ----

namespace observe {

using platform::valid_shared_memory_name;

namespace {

// Words read again and again (the live page asks several times a second) stay mapped: a read
// costs one fstat, which tells whether the name was removed (its object then has no link) and
// the word must be found afresh.
struct WatchedWord {
    std::string object;
    int fd = -1;
    int32_t* view = nullptr;
};
std::mutex watched_lock;
std::vector<WatchedWord> watched;
constexpr size_t max_watched = 8;

void forget(WatchedWord& word) {
    unmap_view(word.view);
    close(word.fd);
}

}  // namespace

std::optional<int32_t> read_shared_word(std::string_view name) {
    if (!valid_shared_memory_name(name)) return fail("not a shared-memory name"), std::nullopt;
    const std::string object = object_name(name);
    const std::lock_guard lock(watched_lock);
    for (auto it = watched.begin(); it != watched.end(); ++it) {
        if (it->object != object) continue;
        struct stat status {};
        if (fstat(it->fd, &status) == 0 && status.st_nlink > 0 && status.st_size >= off_t(word_size))
            return std::atomic_ref(*it->view).load();
        forget(*it);
        watched.erase(it);
        break;
    }
    const int fd = open_existing(object, O_RDONLY);
    if (fd < 0) return std::nullopt;
    void* view = nullptr;
    if (object_size(fd) < off_t(word_size))
        fail("smaller than 4 bytes");
    else if (!(view = map_view(fd, word_size, PROT_READ, 0)))
        fail(std::strerror(errno));
    if (!view) {
        close(fd);
        return std::nullopt;
    }
    if (watched.size() >= max_watched) {
        forget(watched.front());
        watched.erase(watched.begin());
    }
    watched.push_back({object, fd, static_cast<int32_t*>(view)});
    return std::atomic_ref(*watched.back().view).load();
}

bool write_shared_word(std::string_view name, int32_t value) {
    int32_t* word = word_view(name, true);
    if (!word) return false;
    std::atomic_ref(*word).store(value);
    unmap_view(word);
    return true;
}

bool remove_shared_memory(std::string_view name) {
    if (!valid_shared_memory_name(name)) return fail("not a shared-memory name");
    return shm_unlink(object_name(name).c_str()) == 0 || fail(describe_errno(errno));
}

const std::string& shared_memory_failure() { return failure; }

}  // namespace observe

namespace platform {

std::string shared_memory_object(std::string_view name) { return object_name(name); }

std::string shared_memory_prefix(std::string_view space) {
    if (space.empty()) return "";
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : space) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "ns%016llx.", static_cast<unsigned long long>(hash));
    return prefix;
}

}  // namespace platform

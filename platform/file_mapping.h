// Named shared memory for Linux, under the names Windows gives its file-mapping functions,
// so a module calls CreateFileMappingA / MapViewOfFile / UnmapViewOfFile / CloseHandle the
// same way on both systems.
//
// A mapping named N is the POSIX shared-memory object "/N". Only mappings backed by the
// paging file (INVALID_HANDLE_VALUE as the file) are offered. Creating a mapping opens the
// existing object of that name as it stands, or creates it with the requested size, zero
// filled, mode 0600; whoever opens it while its maker has not yet sized it waits for the size.
// An existing object is used only when it is a plain shared-memory object (never a device or
// pipe, which is not even waited on) owned by the user running the process and writable by
// no one else: anyone else able to write it could shrink it or set the word. A refusal is said
// in one line on standard error.
//
// A view lies wholly inside the object as it is when the view is mapped; a view that would
// reach past its end is refused (null). Should another process shrink the object later, the
// pages of a view past its new end read as zero (the process gets a private zero page in
// place of each, from a SIGBUS handler that acts only on faults inside views), so reading or
// writing a view never brings the process down. At most 64 views are mapped at once.
//
// Beside those, a few plain functions let a command or the bench read and write the 32-bit
// word at the start of such an object, as another process would. On Windows the bench offers
// them on the system's named file mappings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "observe.h"

#if !defined(_WIN32)

#include "windows_types.h"

// A mapping handle; the typedef may be repeated by another stand-in header.
typedef void* HANDLE;

// The Windows values these functions use, each defined only if no other header has.
#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#endif
#ifndef PAGE_READONLY
#define PAGE_READONLY 0x02
#endif
#ifndef PAGE_READWRITE
#define PAGE_READWRITE 0x04
#endif
#ifndef FILE_MAP_WRITE
#define FILE_MAP_WRITE 0x0002
#endif
#ifndef FILE_MAP_READ
#define FILE_MAP_READ 0x0004
#endif
#ifndef FILE_MAP_ALL_ACCESS
#define FILE_MAP_ALL_ACCESS 0x000F001F
#endif

extern "C" {

// Opens the mapping `name` (which must be given), creating it with size_high:size_low bytes
// if it does not exist. `attributes` is ignored. Null when it cannot be opened or created.
HANDLE WINAPI CreateFileMappingA(HANDLE file, void* attributes, DWORD protection, DWORD size_high, DWORD size_low,
                                 LPCSTR name);

// Maps `bytes` bytes (0: up to the object's end) from the offset, which must be a multiple of
// the page size. FILE_MAP_WRITE or FILE_MAP_ALL_ACCESS give a writable view, else read-only.
LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes);

// Unmaps a view that MapViewOfFile returned; false for any other address.
BOOL WINAPI UnmapViewOfFile(const void* view);

// Closes a mapping handle; views mapped from it stay valid until unmapped.
BOOL WINAPI CloseHandle(HANDLE handle);

}  // extern "C"

#endif  // !_WIN32

namespace platform {

// True when `name` can name a shared-memory object: 1 to 250 characters, no '/' and no NUL.
bool valid_shared_memory_name(std::string_view name);

// Linux: the POSIX object a name stands for, "/LIMITSELMAP"; while PANEL_SHM_NAMESPACE is set,
// one of that namespace's own ("/ns<hash>.LIMITSELMAP"), so that runs side by side keep apart.
std::string shared_memory_object(std::string_view name);
// What every object name of the namespace `space` starts with after its '/' ("ns<hash>."),
// "" for the machine-wide one.
std::string shared_memory_prefix(std::string_view space);

}  // namespace platform

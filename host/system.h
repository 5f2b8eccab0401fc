// What differs between the systems the host runs on: how a private copy of a module file is
// loaded, how its exports are found, and where its bitmaps come from. One implementation per
// system: system_linux.cpp (the dynamic loader; bitmaps from <name>.res beside the module)
// and system_windows.cpp (the system loader; bitmaps from the module's own resources).
#pragma once

#include <filesystem>

#include "resources.h"

namespace host::system {

// The file name ending of a module on this system: ".so" or ".dll".
extern const char* const module_extension;

// Loads a private copy of `file`, so that every load starts from the module's load-time
// data. The file is read once and checked first (module_image.h: its size, and a complete
// image, so that the loader never maps pages the file lacks); the copy holds exactly the
// bytes checked. On Linux it is an anonymous memory file, never on disk; on Windows a file
// that goes once the module is unloaded, or at the next start after a crash. Returns the
// loader's handle; throws std::runtime_error saying what is wrong (without the file name).
void* load_private_copy(const std::filesystem::path& file);

// The address of an exported symbol, or null.
void* find_export(void* handle, const char* name);

void unload(void* handle);

// Every RT_BITMAP of the loaded module `file`. Throws std::runtime_error naming the fault.
BitmapSet module_bitmaps(void* handle, const std::filesystem::path& file);

// This program's own file.
std::filesystem::path executable_file();

}  // namespace host::system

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
// data; the copy is gone from the disk once it is unloaded (or, where the system allows,
// as soon as it is loaded). Returns the loader's handle; throws std::runtime_error saying
// what is wrong (without the file name).
void* load_private_copy(const std::filesystem::path& file);

// The address of an exported symbol, or null.
void* find_export(void* handle, const char* name);

void unload(void* handle);

// Every RT_BITMAP of the loaded module `file`. Throws std::runtime_error naming the fault.
BitmapSet module_bitmaps(void* handle, const std::filesystem::path& file);

// This program's own file.
std::filesystem::path executable_file();

}  // namespace host::system

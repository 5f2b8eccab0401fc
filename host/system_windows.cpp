// Windows: a private copy loaded with the system loader, as the simulator loads a module;
// bitmaps read from the module's own RT_BITMAP resources with the resource API.
#include <windows.h>

#include <map>
#include <stdexcept>
#include <string>

#include "system.h"

namespace host::system {
namespace {

std::string last_error() {
    const DWORD code = GetLastError();
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

// A loaded file cannot be deleted on Windows: each copy goes once its module is freed. The
// host loads and unloads on one thread.
std::map<HMODULE, std::filesystem::path> copies;

std::filesystem::path private_copy(const std::filesystem::path& file) {
    if (!std::filesystem::is_regular_file(file)) throw std::runtime_error("cannot open: no such file");
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    for (unsigned attempt = 0;; ++attempt) {
        const std::filesystem::path copy =
            dir / (file.stem().string() + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(GetTickCount() + attempt * 7919u) + ".dll");
        if (CopyFileW(file.c_str(), copy.c_str(), TRUE)) return copy;
        if (GetLastError() != ERROR_FILE_EXISTS || attempt > 100)
            throw std::runtime_error("cannot make a private copy: " + last_error());
    }
}

struct Reading {
    BitmapSet bitmaps;
    std::string error;
};

// Called by the system for each bitmap: no exception may cross the system's frames.
BOOL CALLBACK add_bitmap(HMODULE module, LPCWSTR, LPWSTR name, LONG_PTR context) {
    auto& reading = *reinterpret_cast<Reading*>(context);
    if (!IS_INTRESOURCE(name)) return TRUE;  // bitmaps are named by number only
    const uint32_t id = uint32_t(reinterpret_cast<uintptr_t>(name));
    HRSRC found = FindResourceW(module, name, MAKEINTRESOURCEW(2));
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    try {
        if (!data) throw std::runtime_error("bitmap " + std::to_string(id) + ": " + last_error());
        reading.bitmaps[id] = parse_dib(id, static_cast<const uint8_t*>(data), SizeofResource(module, found));
    } catch (const std::exception& error) {
        reading.error = error.what();
        return FALSE;
    }
    return TRUE;
}

}  // namespace

const char* const module_extension = ".dll";

void* load_private_copy(const std::filesystem::path& file) {
    const std::filesystem::path copy = private_copy(file);
    HMODULE module = LoadLibraryExW(copy.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        const std::string error = last_error();
        DeleteFileW(copy.c_str());
        throw std::runtime_error("not a loadable module: " + error);
    }
    copies[module] = copy;
    return module;
}

void* find_export(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void unload(void* handle) {
    const HMODULE module = static_cast<HMODULE>(handle);
    FreeLibrary(module);
    const auto found = copies.find(module);
    if (found == copies.end()) return;
    DeleteFileW(found->second.c_str());
    copies.erase(found);
}

BitmapSet module_bitmaps(void* handle, const std::filesystem::path&) {
    Reading reading;
    // A module without bitmaps has no RT_BITMAP directory: that is an empty set, not a fault.
    EnumResourceNamesW(static_cast<HMODULE>(handle), MAKEINTRESOURCEW(2), add_bitmap, reinterpret_cast<LONG_PTR>(&reading));
    if (!reading.error.empty()) throw std::runtime_error(reading.error);
    return reading.bitmaps;
}

std::filesystem::path executable_file() {
    wchar_t name[32768];
    const DWORD length = GetModuleFileNameW(nullptr, name, DWORD(std::size(name)));
    return length == 0 || length == std::size(name) ? std::filesystem::path() : std::filesystem::path(name);
}

}  // namespace host::system

// Windows: a private copy loaded with the system loader, as the simulator loads a module;
// bitmaps read from the module's own RT_BITMAP resources with the resource API.
#include <windows.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "module_image.h"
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

// A loaded file cannot be deleted on Windows: each copy goes once its module is freed, and
// copies that a process left behind when it died are removed at the next start. Copies live
// in a folder of their own, named <module>-<process id>-<n>.dll. The host loads and unloads on
// one thread.
std::map<HMODULE, std::filesystem::path> copies;

std::filesystem::path copies_folder() { return std::filesystem::temp_directory_path() / "panel-module-copies"; }

// Removes the copies of processes that are gone (a copy still loaded cannot be removed).
void remove_stale_copies() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(copies_folder(), error)) {
        const std::string name = entry.path().stem().string();
        const size_t last = name.rfind('-');
        const size_t first = last == std::string::npos || last == 0 ? std::string::npos : name.rfind('-', last - 1);
        if (first == std::string::npos || entry.path().extension() != ".dll") continue;
        const DWORD owner = DWORD(std::strtoul(name.substr(first + 1, last - first - 1).c_str(), nullptr, 10));
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, owner);
        const bool alive = process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        if (process) CloseHandle(process);
        if (!alive || owner == 0) DeleteFileW(entry.path().c_str());
    }
}

// Writes `bytes` (the module file as read and checked) to a new copy of its own.
std::filesystem::path private_copy(const std::filesystem::path& file, const std::string& bytes) {
    static bool cleaned = false;
    if (!cleaned) remove_stale_copies(), cleaned = true;
    const std::filesystem::path dir = copies_folder();
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    static unsigned counter = 0;
    for (unsigned attempt = 0;; ++attempt) {
        const std::filesystem::path copy =
            dir / (file.stem().string() + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) + ".dll");
        HANDLE out = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_FILE_EXISTS || attempt > 100)
                throw std::runtime_error("cannot make a private copy: " + last_error());
            continue;
        }
        DWORD written = 0;
        const bool whole = WriteFile(out, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
        const std::string error = whole ? "" : last_error();
        CloseHandle(out);
        if (whole) return copy;
        DeleteFileW(copy.c_str());
        throw std::runtime_error("cannot make a private copy: " + error);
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
    const std::string bytes = read_module_bytes(file);
    check_pe_image(bytes);
    const std::filesystem::path copy = private_copy(file, bytes);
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

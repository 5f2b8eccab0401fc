// Linux: a private copy opened with the dynamic loader; bitmaps from <name>.res beside the module.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "system.h"

namespace host::system {
namespace {

// The dynamic loader hands out one copy of a file per path, so each load goes through a
// temporary copy of its own.
std::filesystem::path private_copy(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
    std::string pattern = (std::filesystem::temp_directory_path() / (file.stem().string() + "-XXXXXX.so")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), 3);
    if (fd < 0) throw std::runtime_error(std::string("cannot make a private copy: ") + std::strerror(errno));
    close(fd);
    std::ofstream out(name.data(), std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!out.flush()) {
        std::filesystem::remove(name.data());
        throw std::runtime_error("cannot make a private copy");
    }
    return name.data();
}

}  // namespace

const char* const module_extension = ".so";

void* load_private_copy(const std::filesystem::path& file) {
    const std::filesystem::path copy = private_copy(file);
    void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* error = handle ? nullptr : dlerror();
    std::filesystem::remove(copy);
    if (!handle) throw std::runtime_error(std::string("not a loadable module: ") + (error ? error : "unknown"));
    return handle;
}

void* find_export(void* handle, const char* name) { return dlsym(handle, name); }

void unload(void* handle) { dlclose(handle); }

BitmapSet module_bitmaps(void*, const std::filesystem::path& file) {
    std::filesystem::path resources = file;
    resources.replace_extension(".res");
    return read_resource_bitmaps(resources);
}

std::filesystem::path executable_file() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

}  // namespace host::system

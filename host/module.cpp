#include "module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace host {
namespace {

std::string quoted(const std::filesystem::path& file) { return "'" + file.string() + "'"; }

// Copies the module to a private temporary file: the dynamic loader hands out one copy of a
// file per path, and each load must start from the module's load-time data.
std::filesystem::path private_copy(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw LoadError("module " + quoted(file) + ": cannot open: " + std::strerror(errno));
    std::string pattern = (std::filesystem::temp_directory_path() / (file.stem().string() + "-XXXXXX.so")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), 3);
    if (fd < 0) throw LoadError("module " + quoted(file) + ": cannot make a private copy: " + std::strerror(errno));
    close(fd);
    std::ofstream out(name.data(), std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!out.flush()) {
        std::filesystem::remove(name.data());
        throw LoadError("module " + quoted(file) + ": cannot make a private copy");
    }
    return name.data();
}

}  // namespace

ModuleFile::ModuleFile(const std::filesystem::path& file) : file_(file) {
    const std::filesystem::path copy = private_copy(file);
    handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* error = handle_ ? nullptr : dlerror();
    std::filesystem::remove(copy);
    if (!handle_) throw LoadError("module " + quoted(file) + ": not a loadable module: " + (error ? error : "unknown"));

    linkage_ = static_cast<ModuleLinkage*>(dlsym(handle_, "Linkage"));
    import_table_ = static_cast<ImportTableEntry*>(dlsym(handle_, "ImportTable"));
    std::string missing;
    if (!linkage_) missing = "Linkage";
    if (!import_table_) missing += missing.empty() ? "ImportTable" : " and ImportTable";
    if (!missing.empty()) {
        dlclose(handle_);
        throw LoadError("module " + quoted(file) + ": does not export " + missing);
    }
    GaugeHeader* header = linkage_->gauges[0];
    if (!header) {
        dlclose(handle_);
        throw LoadError("module " + quoted(file) + ": Linkage lists no gauge");
    }
    if (header->header_version != header_version_610 && header->header_version != header_version_800) {
        const auto version = header->header_version;
        dlclose(handle_);
        throw LoadError("module " + quoted(file) + ": gauge header version " + std::to_string(version) +
                        " is neither 610 nor 800");
    }
    // Every routine is called on every gauge: a null one would crash the panel, not the module.
    const std::pair<const char*, bool> routines[] = {
        {"query_routine", header->query_routine != nullptr},     {"install_routine", header->install_routine != nullptr},
        {"initialize_routine", header->initialize_routine != nullptr}, {"update_routine", header->update_routine != nullptr},
        {"generate_routine", header->generate_routine != nullptr}, {"draw_routine", header->draw_routine != nullptr},
        {"kill_routine", header->kill_routine != nullptr},
    };
    for (const auto& [routine, present] : routines) {
        if (present) continue;
        dlclose(handle_);
        throw LoadError("module " + quoted(file) + ": its gauge has no " + routine + " (null); not loaded");
    }
}

ModuleFile::~ModuleFile() {
    if (handle_) dlclose(handle_);
}

}  // namespace host

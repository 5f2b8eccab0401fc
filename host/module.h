// Loading a gauge module file: a fresh copy each time, so every load starts from the
// module's load-time data.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "records.h"
#include "resources.h"

namespace host {

// A module that cannot be used; the message names the file and what is wrong.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ModuleFile {
public:
    // Loads a private copy of `file` and looks up Linkage and ImportTable (nothing else).
    explicit ModuleFile(const std::filesystem::path& file);
    ~ModuleFile();
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;

    const std::filesystem::path& file() const { return file_; }
    ModuleLinkage& linkage() const { return *linkage_; }
    ImportTableEntry* import_table() const { return import_table_; }
    // The gauge Linkage listed at load; the host keeps its address, as the simulator does.
    GaugeHeader& header() const { return *header_; }
    // The module's bitmaps: from <name>.res beside it on Linux, its own resources on Windows.
    // Throws std::runtime_error naming the fault.
    BitmapSet bitmaps() const;

private:
    std::filesystem::path file_;
    void* handle_ = nullptr;
    ModuleLinkage* linkage_ = nullptr;
    ImportTableEntry* import_table_ = nullptr;
    GaugeHeader* header_ = nullptr;
};

}  // namespace host

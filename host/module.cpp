/*
 * Loads a private copy of a gauge module and checks that it can be driven before the host keeps
 * any of its addresses. The module must export both Linkage and ImportTable, and Linkage's first
 * gauge header must exist, be version 610 or 800, and have all seven routines. Each failure
 * unloads the copy and throws LoadError naming the file. The handle stays loaded until the
 * ModuleFile is destroyed.
 */
#include "module.h"

#include "system.h"

namespace host {
namespace {

std::string quoted(const std::filesystem::path& file) { return "'" + file.string() + "'"; }

}  // namespace

ModuleFile::ModuleFile(const std::filesystem::path& file) : file_(file) {
    try {
        // A loader failure comes back as std::runtime_error and is rethrown as LoadError with the
        // file name in front.
        handle_ = system::load_private_copy(file);
    } catch (const std::runtime_error& error) {
        throw LoadError("module " + quoted(file) + ": " + error.what());
    }

    linkage_ = static_cast<ModuleLinkage*>(system::find_export(handle_, "Linkage"));
    import_table_ = static_cast<ImportTableEntry*>(system::find_export(handle_, "ImportTable"));
    std::string missing;
    // With both exports absent the message reads "Linkage and ImportTable".
    if (!linkage_) missing = "Linkage";
    if (!import_table_) missing += missing.empty() ? "ImportTable" : " and ImportTable";
    if (!missing.empty()) {
        // A constructor that throws never runs the destructor, so each refusal must unload the
        // handle itself.
        system::unload(handle_);
        throw LoadError("module " + quoted(file) + ": does not export " + missing);
    }
    // Only the first entry of Linkage's gauge list is used.
    GaugeHeader* header = linkage_->gauges[0];
    if (!header) {
        system::unload(handle_);
        throw LoadError("module " + quoted(file) + ": Linkage lists no gauge");
    }
    if (header->header_version != header_version_610 && header->header_version != header_version_800) {
        // The version is copied first because the header lives in the module's memory, which
        // unloading releases.
        const auto version = header->header_version;
        system::unload(handle_);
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
        system::unload(handle_);
        throw LoadError("module " + quoted(file) + ": its gauge has no " + routine + " (null); not loaded");
    }
    // Set only after every check has passed.
    header_ = header;
}

BitmapSet ModuleFile::bitmaps() const { return system::module_bitmaps(handle_, file_); }

ModuleFile::~ModuleFile() {
    if (handle_) system::unload(handle_);
}

}  // namespace host

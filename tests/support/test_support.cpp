/*
 * Finds the built and source files and lists the gauges of the tree. module_file prefers a
 * non-empty GAUGE_MODULE_DIR from the environment over the compiled-in folder. gauge_names scans
 * once, on first call, and returns the cached list afterwards.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdlib>

namespace test_support {

std::filesystem::path module_file(const std::string& name) {
    const char* dir = std::getenv("GAUGE_MODULE_DIR");
    return std::filesystem::path(dir && *dir ? dir : GAUGE_MODULE_DIR) / (name + ".so");
}

std::filesystem::path source_dir() { return GAUGE_SOURCE_DIR; }
std::filesystem::path binary_dir() { return GAUGE_BINARY_DIR; }

const std::vector<std::string>& gauge_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(source_dir() / "gauges"))
            if (std::filesystem::exists(entry.path() / "CMakeLists.txt")) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }();
    return names;
}

}  // namespace test_support

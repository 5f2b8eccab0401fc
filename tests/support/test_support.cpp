#include "test_support.h"

#include <cstdlib>

namespace test_support {

std::filesystem::path module_file(const std::string& name) {
    const char* dir = std::getenv("GAUGE_MODULE_DIR");
    return std::filesystem::path(dir && *dir ? dir : GAUGE_MODULE_DIR) / (name + ".so");
}

std::filesystem::path source_dir() { return GAUGE_SOURCE_DIR; }
std::filesystem::path binary_dir() { return GAUGE_BINARY_DIR; }

}  // namespace test_support

// A folder of the bench's own under the system's temporary folder, made with a name no one
// else has and removed, with all it holds, when it goes. (POSIX: the commands that use it
// are not built for Windows.)
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace bench {

class ScratchFolder {
public:
    // `prefix` starts the folder's name ("panelbench-check"); it is made in `parent` when
    // given, else in the system's temporary folder. Throws std::runtime_error.
    explicit ScratchFolder(const std::string& prefix, const std::filesystem::path& parent = {}) {
        const std::filesystem::path in = parent.empty() ? std::filesystem::temp_directory_path() : parent;
        std::string pattern = (in / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder in " + in.string());
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace bench

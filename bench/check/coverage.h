// What a gauge's cases reached of its own sources, read from the line and branch counters a
// module built with gcov's instrumentation (the coverage preset) writes when it is unloaded,
// under the folder GCOV_PREFIX names. check --coverage gives each case a folder of its own,
// so that a case reaching lines no case before it did can be kept and varied.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench::check {

struct Reach {
    struct Line {
        bool reached = false;
        std::vector<bool> branches;  // each of the line's branches: taken or not
        // Adds what `seen` reached of the same line; says how many of its reaches are new.
        size_t merge(const Line& seen);
    };
    std::map<std::string, std::map<int, Line>> files;  // by source file, by line number

    bool empty() const { return files.empty(); }
    // Adds what `other` reached; says how many lines and branches it reached that this had not.
    size_t add(const Reach& other);
    size_t lines() const;
    size_t lines_reached() const;
    size_t branches() const;
    size_t branches_taken() const;
    // Per source file (its name), the lines no case reached, as ranges: "12-14, 20".
    std::vector<std::pair<std::string, std::string>> unreached() const;
};

// The counters under `counters` of the sources in a folder named `gauge` (a gauge's own
// files, not the framework's headers), read with the build's notes files by gcov. Empty when
// there are none (the module was not built with the counters).
Reach read_reach(const std::filesystem::path& counters, const std::string& gauge);

}  // namespace bench::check

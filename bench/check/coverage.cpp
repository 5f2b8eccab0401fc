/*
 * Works out which source lines and branches of a gauge were reached, by running gcov over counters
 * files and merging its JSON reports into a Reach. read_reach walks a counters folder for .gcda
 * files and finds each one's .gcno at the object's own path. gcov_json copies that notes file
 * beside the counters and runs gcov through output_of in that folder. Only sources whose parent
 * folder is named like the gauge are kept. Reach merges line by line, so add can say how many
 * reaches are new, and its counting methods and unreached summarise the merged maps.
 */
#include "coverage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

namespace bench::check {

namespace fs = std::filesystem;

// A reach is new only when seen has it and this line lacks it, and the bools add as 0 or 1.
// Example: this has branches {1,0} and seen has {0,1,1}; branches grows to three, fresh is 2 and
// the result is {1,1,1}.
size_t Reach::Line::merge(const Line& seen) {
    size_t fresh = seen.reached && !reached;
    reached = reached || seen.reached;
    // The vector only grows, so a report listing fewer branches keeps those already recorded.
    if (branches.size() < seen.branches.size()) branches.resize(seen.branches.size());
    for (size_t b = 0; b < seen.branches.size(); ++b) {
        fresh += seen.branches[b] && !branches[b];
        branches[b] = branches[b] || seen.branches[b];
    }
    return fresh;
}

size_t Reach::add(const Reach& other) {
    size_t fresh = 0;
    for (const auto& [file, lines] : other.files)
        for (const auto& [number, seen] : lines) fresh += files[file][number].merge(seen);
    return fresh;
}

// Counts every line gcov reported, reached or not.
size_t Reach::lines() const {
    size_t n = 0;
    for (const auto& [file, lines] : files) n += lines.size();
    return n;
}

size_t Reach::lines_reached() const {
    size_t n = 0;
    for (const auto& [file, lines] : files)
        for (const auto& [number, line] : lines) n += line.reached;
    return n;
}

size_t Reach::branches() const {
    size_t n = 0;
    for (const auto& [file, lines] : files)
        for (const auto& [number, line] : lines) n += line.branches.size();
    return n;
}

size_t Reach::branches_taken() const {
    size_t n = 0;
    for (const auto& [file, lines] : files)
        for (const auto& [number, line] : lines)
            for (bool taken : line.branches) n += taken;
    return n;
}

// Lines are walked in number order, and numbers gcov left out do not break a range. Example: 12,
// 13 and 14 unreached, 15 reached, 20 unreached gives "12-14, 20".
std::vector<std::pair<std::string, std::string>> Reach::unreached() const {
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& [file, lines] : files) {
        std::string ranges;
        int first = -1, last = -1;
        // Appends the pending range; a range of one line shows its number alone.
        auto close = [&] {
            if (first < 0) return;
            if (!ranges.empty()) ranges += ", ";
            ranges += std::to_string(first) + (last > first ? "-" + std::to_string(last) : "");
        };
        // Lines gcov does not count (blank, comments, declarations) do not break a range.
        for (const auto& [number, line] : lines) {
            if (line.reached) {
                close();
                // Cleared so the next unreached line opens a new range.
                first = -1;
            } else if (first < 0) {
                first = last = number;
            } else {
                last = number;
            }
        }
        // Flushes a range that runs to the file's last counted line.
        close();
        // Labelled by file name only; files with nothing unreached are left out.
        if (!ranges.empty()) list.push_back({fs::path(file).filename().string(), ranges});
    }
    return list;
}

namespace {

// What a program writes to its standard output, run in `folder` without a shell (its
// standard error is dropped). Throws when it cannot be run or does not end well.
std::string output_of(std::vector<std::string> arguments, const fs::path& folder) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot run " + arguments[0] + ": " + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copy on standard output does not keep O_CLOEXEC, so after exec the child holds only
    // that end of the pipe.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child changes folder before exec, so gcov's relative file name resolves in the counters
    // folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns an error number instead of setting errno, hence
    // strerror(spawned).
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed so that read sees end of file once the child closes its
    // output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("cannot run " + arguments[0] + ": " + std::strerror(spawned));
    }
    std::string text;
    char buffer[65536];
    // Reading to the end before waiting keeps the child from blocking on a full pipe.
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal and a non-zero exit both throw.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " did not end well");
    return text;
}

// gcov's report of one counters file, as JSON: its notes file is copied beside it first.
nlohmann::json gcov_json(const fs::path& counters_file, const fs::path& notes) {
    std::error_code error;
    // gcov looks for the notes file beside the counters by name; overwrite_existing lets a newer
    // notes file replace an earlier copy. A failed copy yields null JSON, which read_reach skips.
    fs::copy_file(notes, counters_file.parent_path() / notes.filename(), fs::copy_options::overwrite_existing, error);
    if (error) return {};
    std::string text;
    try {
        text = output_of({"gcov", "-b", "--json-format", "--stdout", counters_file.filename().string()},
                         counters_file.parent_path());
    } catch (const std::runtime_error& why) {
        throw std::runtime_error("gcov did not read " + counters_file.string() + " (is gcov installed, of the compiler's version?): " +
                                 why.what());
    }
    // Parsed without exceptions: malformed output becomes a discarded value, which is not an
    // object, so read_reach skips it.
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace

Reach read_reach(const fs::path& counters, const std::string& gauge) {
    Reach reach;
    std::error_code error;
    // A missing or unreadable folder gives an empty Reach, without throwing.
    if (!fs::is_directory(counters, error)) return reach;
    for (const auto& entry : fs::recursive_directory_iterator(counters)) {
        if (entry.path().extension() != ".gcda") continue;
        // Counters land at GCOV_PREFIX + the object's own path, where its notes file lies.
        const fs::path object = fs::path("/") / fs::relative(entry.path(), counters);
        const fs::path notes = fs::path(object).replace_extension(".gcno");
        if (!fs::exists(notes, error)) continue;
        const nlohmann::json report = gcov_json(entry.path(), notes);
        if (!report.is_object() || !report.contains("files")) continue;
        for (const auto& file : report["files"]) {
            const fs::path source = file.value("file", "");
            // Keeps only sources lying directly in a folder named `gauge`.
            if (source.parent_path().filename() != gauge) continue;
            auto& lines = reach.files[source.string()];
            for (const auto& counted : file["lines"]) {
                // Counts are read as double; any count above zero is a reach.
                Reach::Line seen{counted["count"].get<double>() > 0, {}};
                for (const auto& branch : counted["branches"]) seen.branches.push_back(branch["count"].get<double>() > 0);
                // Merged, not assigned, so several counters files reporting the same source line
                // add up their reaches.
                lines[counted["line_number"].get<int>()].merge(seen);
            }
        }
    }
    return reach;
}

}  // namespace bench::check

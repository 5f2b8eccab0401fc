#include "coverage.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

namespace bench::check {

namespace fs = std::filesystem;

size_t Reach::add(const Reach& other) {
    size_t fresh = 0;
    for (const auto& [file, lines] : other.files)
        for (const auto& [number, seen] : lines) {
            Line& line = files[file][number];
            if (seen.reached && !line.reached) ++fresh;
            line.reached = line.reached || seen.reached;
            if (line.branches.size() < seen.branches.size()) line.branches.resize(seen.branches.size());
            for (size_t b = 0; b < seen.branches.size(); ++b) {
                if (seen.branches[b] && !line.branches[b]) ++fresh;
                line.branches[b] = line.branches[b] || seen.branches[b];
            }
        }
    return fresh;
}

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

std::vector<std::pair<std::string, std::string>> Reach::unreached() const {
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& [file, lines] : files) {
        std::string ranges;
        int first = -1, last = -1;
        auto close = [&] {
            if (first < 0) return;
            if (!ranges.empty()) ranges += ", ";
            ranges += std::to_string(first) + (last > first ? "-" + std::to_string(last) : "");
        };
        // Lines gcov does not count (blank, comments, declarations) do not break a range.
        for (const auto& [number, line] : lines) {
            if (line.reached) {
                close();
                first = -1;
            } else if (first < 0) {
                first = last = number;
            } else {
                last = number;
            }
        }
        close();
        if (!ranges.empty()) list.push_back({fs::path(file).filename().string(), ranges});
    }
    return list;
}

namespace {

std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// gcov's report of one counters file, as JSON: its notes file is copied beside it first.
nlohmann::json gcov_json(const fs::path& counters_file, const fs::path& notes) {
    std::error_code error;
    fs::copy_file(notes, counters_file.parent_path() / notes.filename(), fs::copy_options::overwrite_existing, error);
    if (error) return {};
    const std::string command = "cd " + quoted(counters_file.parent_path()) + " && gcov -b --json-format --stdout " +
                                quoted(counters_file.filename()) + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run gcov");
    std::string text;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, n);
    if (pclose(pipe.release()) != 0)
        throw std::runtime_error("gcov did not read " + counters_file.string() + " (is gcov installed, of the compiler's version?)");
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace

Reach read_reach(const fs::path& counters, const std::string& gauge) {
    Reach reach;
    std::error_code error;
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
            if (source.parent_path().filename() != gauge) continue;
            auto& lines = reach.files[source.string()];
            for (const auto& counted : file["lines"]) {
                Reach::Line& line = lines[counted["line_number"].get<int>()];
                line.reached = line.reached || counted["count"].get<double>() > 0;
                const auto& branches = counted["branches"];
                if (line.branches.size() < branches.size()) line.branches.resize(branches.size());
                for (size_t b = 0; b < branches.size(); ++b)
                    line.branches[b] = line.branches[b] || branches[b]["count"].get<double>() > 0;
            }
        }
    }
    return reach;
}

}  // namespace bench::check

#include "output_folder_rules.h"

#include <fstream>
#include <system_error>

#include "output_folder.h"
#include "scenario.h"

namespace bench::output_rules {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void refuse(const fs::path& out, const std::string& why) { throw InputError("--out " + quoted(out) + ": " + why); }

std::string stamp_of(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(folder / OutputFolder::stamp_name, error))) return "";
    std::ifstream in(folder / OutputFolder::stamp_name);
    std::string line;
    std::getline(in, line);
    return line;
}

void write_stamp(const fs::path& folder, const std::string& text) {
    std::ofstream out(folder / OutputFolder::stamp_name, std::ios::trunc);
    out << text << "\n";
    if (!out.flush()) throw std::runtime_error(quoted(folder) + ": cannot write " + OutputFolder::stamp_name);
}

void check_name(const fs::path& out) {
    const std::string name = out.filename().string();
    if (name.empty() || name == "." || name == "..")
        refuse(out, "give the output folder by its own name, without a trailing '/', '.' or '..'");
}

void check_replaceable(const fs::path& out) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(out, error);
    if (status.type() == fs::file_type::not_found) return;
    if (error) refuse(out, "cannot look at it: " + error.message());
    if (fs::is_symlink(status)) refuse(out, "is a symbolic link; nothing was changed");
    if (!fs::is_directory(status)) refuse(out, "is not a folder; nothing was changed");
    if (stamp_of(out) != finished_mark)
        refuse(out, std::string("is a folder the bench did not write (it holds no ") + OutputFolder::stamp_name +
                        "); nothing was changed: choose another --out or remove it yourself");
}

}  // namespace bench::output_rules

// ---- The output folder's steps, the same on both systems; each system's own calls are in
// output_folder.cpp and output_folder_windows.cpp ----

namespace bench {

using namespace output_rules;
namespace fs = std::filesystem;

const char* const OutputFolder::stamp_name = ".panelbench-run";

void OutputFolder::open() {
    check_name(out_);
    fs::create_directories(out_.parent_path());
    check_replaceable(out_);
    lock_file_ = out_.parent_path() / ("." + out_.filename().string() + ".lock");
    lock();
    // Another run may have changed the output between the first look and the lock.
    try {
        check_replaceable(out_);
        catch_signals();
        remove_stale_partials();
        partial_ = make_partial(out_);
        write_stamp(partial_, partial_mark + std::string(", process ") + process_id());
    } catch (...) {
        release();
        throw;
    }
}

CrashCommit OutputFolder::crash_commit() const {
    return {partial_.string(), out_.string(), (partial_ / stamp_name).string(), std::string(finished_mark) + "\n",
            lock_file_.string()};
}

void OutputFolder::release() {
    std::error_code ignored;
    if (!committed_ && !partial_.empty()) fs::remove_all(partial_, ignored);
    partial_.clear();
    release_lock();
}

// Partial folders of this output whose runs are gone: while this run holds the lock no other
// run can be writing one, so every stamped one is stale. Unstamped empty ones are the trace
// of a run killed between making its folder and stamping it; anything else is left alone.
void OutputFolder::remove_stale_partials() const {
    const std::string prefix = "." + out_.filename().string() + ".partial-";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(out_.parent_path(), error)) {
        const fs::path path = entry.path();
        if (path.filename().string().rfind(prefix, 0) != 0 || !is_own_folder(path)) continue;
        std::error_code ignored;
        const std::string stamp = stamp_of(path);
        if (stamp.rfind(partial_mark, 0) == 0 || stamp == finished_mark)
            fs::remove_all(path, ignored);
        else
            fs::remove(path, ignored);  // only if empty
    }
}

void OutputFolder::commit() {
    stop_if_interrupted();
    check_replaceable(out_);
    write_stamp(partial_, finished_mark);
    const bool replaced = put_in_place();
    committed_ = true;
    std::error_code ignored;
    if (replaced) fs::remove_all(partial_, ignored);
}

}  // namespace bench

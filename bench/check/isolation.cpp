// What keeps a case apart from everything else on the machine, so that what its gauge writes
// outside its own memory can be seen and is gone afterwards: a current folder of its own in
// the case's scratch folder, and a shared-memory namespace of its own.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <system_error>
#include <sys/mman.h>
#include <unistd.h>

#include "file_mapping.h"
#include "internal.h"

namespace bench::check {

namespace fs = std::filesystem;

namespace {

// Where the system keeps its shared-memory objects, one file each.
constexpr const char* shared_memory_folder = "/dev/shm";
constexpr const char* namespace_variable = "PANEL_SHM_NAMESPACE";

// Copies one file whole, going on where a signal broke a read or a write off: the check's
// own interrupt handler does not restart calls, and an interrupt is answered at the check's
// next wait, not by a copy that gave up half way.
void copy_file_through_signals(const fs::path& from, const fs::path& to) {
    const auto fail = [&](const char* what) {
        throw fs::filesystem_error(std::string("cannot copy: ") + what, from, to,
                                   std::error_code(errno, std::generic_category()));
    };
    int in = -1;
    while ((in = open(from.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
        if (errno != EINTR) fail("open");
    int out = -1;
    while ((out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) < 0)
        if (errno != EINTR) {
            close(in);
            fail("create");
        }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            const bool failed = got < 0;
            close(in);
            close(out);
            if (failed) fail("read");
            return;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = write(out, buffer + done, static_cast<size_t>(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) {
                close(in);
                close(out);
                fail("write");
            }
            done += wrote;
        }
    }
}

void copy_tree_through_signals(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        if (entry.is_directory()) copy_tree_through_signals(entry.path(), target);
        else if (entry.is_regular_file()) copy_file_through_signals(entry.path(), target);
    }
}

}  // namespace

// One level down in a folder of its own, so that what the gauge writes into "../" is seen too.
fs::path case_work_dir(const fs::path& scratch) { return scratch / "home" / "work"; }

// The gauge may read its sound files there; it owns nothing of it.
void make_case_work_dir(const fs::path& scratch, const fs::path& module_dir) {
    const fs::path work = case_work_dir(scratch);
    fs::create_directories(work);
    const fs::path sounds = module_dir.parent_path() / "Sound";
    if (fs::is_directory(sounds)) copy_tree_through_signals(sounds, work / "Sound");
}

std::map<std::string, FileStamp> files_under(const fs::path& folder) {
    std::map<std::string, FileStamp> files;
    std::error_code error;
    // The iterator's paths all begin with `folder` as given: cutting it off is the relative
    // path, where fs::relative would resolve both sides through the file system per file.
    const std::string root = folder.native();
    const size_t cut = root.size() + (root.empty() || root.back() == '/' ? 0 : 1);
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::error_code ignored;
        // A folder's own time moves with what is made in it, which is seen by itself.
        const bool file = it->is_regular_file(ignored);
        const auto written = file ? it->last_write_time(ignored).time_since_epoch().count() : 0;
        const auto size = file ? it->file_size(ignored) : 0;
        files[it->path().native().substr(cut)] = {size, written};
    }
    return files;
}

std::string child_namespace(uint64_t child) {
    const char* inherited = std::getenv(namespace_variable);
    return std::string(inherited ? inherited : "") + "|check-" + std::to_string(getpid()) + "-" + std::to_string(child);
}

void enter_namespace(const std::string& space) { setenv(namespace_variable, space.c_str(), 1); }

std::string namespace_prefix() {
    const char* space = std::getenv(namespace_variable);
    return platform::shared_memory_prefix(space ? space : "");
}

std::vector<std::string> shared_objects(const std::string& prefix) {
    std::vector<std::string> names;
    if (prefix.empty()) return names;  // the machine-wide namespace is everybody's
    if (DIR* dir = opendir(shared_memory_folder)) {
        while (const dirent* entry = readdir(dir))
            if (std::string name = entry->d_name; name.rfind(prefix, 0) == 0) names.push_back(name.substr(prefix.size()));
        closedir(dir);
    }
    return names;
}

std::optional<int32_t> shared_word(const std::string& prefix, const std::string& name) {
    std::ifstream in(fs::path(shared_memory_folder) / (prefix + name), std::ios::binary);
    int32_t word = 0;
    if (!in.read(reinterpret_cast<char*>(&word), sizeof word)) return std::nullopt;
    return word;
}

namespace {
int ledger_fd = -1;
}  // namespace

void keep_ledger(const fs::path& ledger) {
    if (ledger_fd >= 0) close(ledger_fd);
    ledger_fd = ledger.empty() ? -1 : open(ledger.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void note_in_ledger(const std::string& space) {
    if (ledger_fd < 0) return;
    const std::string line = space + "\n";
    [[maybe_unused]] const ssize_t written = write(ledger_fd, line.data(), line.size());
}

void clear_dead_checks() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(check_folder_prefix, 0) != 0) continue;
        const std::string rest = name.substr(check_folder_prefix.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) continue;
        const pid_t pid = pid_t(std::strtol(rest.c_str(), nullptr, 10));
        struct stat status {};
        if (lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid()) continue;
        if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;  // its check may still run
        std::ifstream ledger(entry.path() / ledger_name);
        for (std::string space; std::getline(ledger, space);)
            if (!space.empty()) remove_shared_objects(space);
        fs::remove_all(entry.path(), error);
    }
}

void remove_shared_objects(const std::string& space) {
    const std::string prefix = platform::shared_memory_prefix(space);
    for (const std::string& name : shared_objects(prefix)) shm_unlink(("/" + prefix + name).c_str());
}

}  // namespace bench::check

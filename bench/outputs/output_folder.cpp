#include "output_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "output_folder_rules.h"
#include "scenario.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using namespace output_rules;

volatile std::sig_atomic_t received_signal = 0;

extern "C" void note_signal(int signal) { received_signal = signal; }

bool is_own_folder(const fs::path& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
}

fs::path make_partial(const fs::path& out) {
    std::string pattern = (out.parent_path() / ("." + out.filename().string() + ".partial-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) refuse(out, std::string("cannot make a folder beside it: ") + std::strerror(errno));
    return pattern;
}

}  // namespace

const char* const OutputFolder::stamp_name = ".panelbench-run";

struct OutputFolder::Held {
    int lock_fd = -1;
    struct sigaction previous_int {}, previous_term {};
};

Interrupted::Interrupted(int signal)
    : std::runtime_error(std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM")), signal(signal) {}

void stop_if_interrupted() {
    if (const int signal = received_signal) throw Interrupted(signal);
}

OutputFolder::OutputFolder(const fs::path& out) : out_(out), held_(std::make_unique<Held>()) {
    check_name(out_);
    fs::create_directories(out_.parent_path());
    check_replaceable(out_);
    lock();
    // Another run may have changed the output between the first look and the lock.
    try {
        check_replaceable(out_);
        received_signal = 0;
        struct sigaction action {};
        action.sa_handler = note_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &held_->previous_int);
        sigaction(SIGTERM, &action, &held_->previous_term);
        remove_stale_partials();
        partial_ = make_partial(out_);
        write_stamp(partial_, partial_mark + std::string(", process ") + std::to_string(getpid()));
    } catch (...) {
        release();
        throw;
    }
}

OutputFolder::~OutputFolder() { release(); }

void OutputFolder::release() {
    std::error_code ignored;
    if (!committed_ && !partial_.empty()) fs::remove_all(partial_, ignored);
    partial_.clear();
    if (held_->lock_fd >= 0) {
        // Removed while still held, so a run waiting on this file finds it gone and retries.
        unlink(lock_file_.c_str());
        close(held_->lock_fd);
        held_->lock_fd = -1;
        sigaction(SIGINT, &held_->previous_int, nullptr);
        sigaction(SIGTERM, &held_->previous_term, nullptr);
    }
}

void OutputFolder::lock() {
    lock_file_ = out_.parent_path() / ("." + out_.filename().string() + ".lock");
    while (true) {
        const int fd = open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) refuse(out_, "cannot make the lock file " + quoted(lock_file_) + ": " + std::strerror(errno));
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(fd);
            if (error == EWOULDBLOCK) refuse(out_, "another run is writing it now; nothing was changed");
            refuse(out_, "cannot lock " + quoted(lock_file_) + ": " + std::strerror(error));
        }
        // The lock counts only if the file is still the one at that name.
        struct stat held {}, named {};
        if (fstat(fd, &held) == 0 && stat(lock_file_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            held_->lock_fd = fd;
            return;
        }
        close(fd);
    }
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
    const auto failed = [&] { refuse(out_, std::string("cannot put the output in place: ") + std::strerror(errno)); };
    struct stat status {};
    if (lstat(out_.c_str(), &status) != 0) {
        // Nothing there: never replace what may have appeared meanwhile.
        if (renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, out_.c_str(), RENAME_NOREPLACE) != 0 &&
            (errno != EINVAL || std::rename(partial_.c_str(), out_.c_str()) != 0))
            failed();
        committed_ = true;
        return;
    }
    // A previous output: swap the two in one step, then remove the old one, now at the
    // partial folder's name.
    if (renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, out_.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL) failed();
        // The file system cannot swap: move the old output aside (over an empty folder of
        // the partial pattern, which a later run clears should this one die here).
        const fs::path aside = make_partial(out_);
        if (std::rename(out_.c_str(), aside.c_str()) != 0) failed();
        if (std::rename(partial_.c_str(), out_.c_str()) != 0) {
            const int error = errno;
            std::rename(aside.c_str(), out_.c_str());
            errno = error;
            failed();
        }
        partial_ = aside;
    }
    committed_ = true;
    std::error_code ignored;
    fs::remove_all(partial_, ignored);
}

}  // namespace bench

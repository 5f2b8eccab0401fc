#include "output_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "output_folder_rules.h"
#include "scenario.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using namespace output_rules;

volatile std::sig_atomic_t received_signal = 0;

extern "C" void note_signal(int signal) { received_signal = signal; }

}  // namespace

struct CatchInterrupts::Previous {
    struct sigaction interrupt {}, terminate {}, hangup {};
};

CatchInterrupts::CatchInterrupts() : previous_(std::make_unique<Previous>()) {
    received_signal = 0;
    struct sigaction action {};  // no SA_RESTART: a wait in progress returns
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_->interrupt);
    sigaction(SIGTERM, &action, &previous_->terminate);
    sigaction(SIGHUP, &action, &previous_->hangup);  // the terminal closed
}

CatchInterrupts::~CatchInterrupts() {
    sigaction(SIGINT, &previous_->interrupt, nullptr);
    sigaction(SIGTERM, &previous_->terminate, nullptr);
    sigaction(SIGHUP, &previous_->hangup, nullptr);
}

struct OutputFolder::Held {
    int lock_fd = -1;
    std::optional<CatchInterrupts> interrupts;
};

Interrupted::Interrupted(int signal)
    : std::runtime_error(std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM")),
      signal(signal) {}

void stop_if_interrupted() {
    if (const int signal = received_signal) throw Interrupted(signal);
}

OutputFolder::OutputFolder(const fs::path& out) : out_(out), held_(std::make_unique<Held>()) { open(); }

OutputFolder::~OutputFolder() { release(); }

bool OutputFolder::is_own_folder(const fs::path& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
}

fs::path OutputFolder::make_partial(const fs::path& out) {
    std::string pattern = (out.parent_path() / ("." + out.filename().string() + ".partial-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) refuse(out, std::string("cannot make a folder beside it: ") + std::strerror(errno));
    return pattern;
}

std::string OutputFolder::process_id() { return std::to_string(getpid()); }

void OutputFolder::catch_signals() { held_->interrupts.emplace(); }

void OutputFolder::release_lock() {
    if (held_->lock_fd < 0) return;
    // Removed while still held, so a run waiting on this file finds it gone and retries.
    unlink(lock_file_.c_str());
    close(held_->lock_fd);
    held_->lock_fd = -1;
    held_->interrupts.reset();
}

void OutputFolder::lock() {
    while (true) {
        const int fd = ::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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

// Only system calls that are safe in a signal handler: open, write, close, renameat2, unlink.
bool CrashCommit::run() const {
    const int fd = ::open(stamp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool stamped = write(fd, stamp_text.data(), stamp_text.size()) == ssize_t(stamp_text.size());
    close(fd);
    if (!stamped) return false;
    if (renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, out.c_str(), RENAME_NOREPLACE) != 0 &&
        renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, out.c_str(), RENAME_EXCHANGE) != 0)
        return false;
    unlink(lock.c_str());
    return true;
}

bool OutputFolder::put_in_place() {
    const auto failed = [&] { refuse(out_, std::string("cannot put the output in place: ") + std::strerror(errno)); };
    struct stat status {};
    if (lstat(out_.c_str(), &status) != 0) {
        // Nothing there: never replace what may have appeared meanwhile.
        if (renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, out_.c_str(), RENAME_NOREPLACE) != 0 &&
            (errno != EINVAL || std::rename(partial_.c_str(), out_.c_str()) != 0))
            failed();
        return false;
    }
    // A previous output: swap the two in one step; the old one is then at the partial
    // folder's name.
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
    return true;
}

}  // namespace bench

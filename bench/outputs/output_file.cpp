#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "scenario.h"

namespace bench {
namespace {

// The mark at its place: a file that merely quotes it elsewhere (notes about the bench) is
// not one the bench wrote.
bool holds_mark(const std::filesystem::path& file, const std::string& mark, size_t mark_at) {
    // Not following a link, and not waiting on anything that is not a plain file.
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string start(mark_at + mark.size(), '\0');
    const ssize_t got = pread(fd, start.data(), start.size(), 0);
    close(fd);
    return got == ssize_t(start.size()) && start.compare(mark_at, mark.size(), mark) == 0;
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& file, std::string option, std::string mark, size_t mark_at,
                       bool force)
    : file_(std::filesystem::absolute(file)), option_(std::move(option)), mark_(std::move(mark)), mark_at_(mark_at),
      force_(force) {
    if (file.filename().empty() || file.filename() == "." || file.filename() == "..")
        throw InputError(option_ + " '" + file.string() + "' names no file");
    const std::filesystem::path folder = file_.parent_path();
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw InputError(option_ + " '" + file.string() + "': no folder " + folder.string());
    check();
}

void OutputFile::check() const {
    auto refuse = [&](const std::string& why) { throw InputError(option_ + " '" + file_.string() + "': " + why); };
    struct stat status {};
    if (lstat(file_.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        refuse(std::strerror(errno));
    }
    if (S_ISLNK(status.st_mode)) refuse("is a link; refused, so that nothing is written through it");
    if (S_ISDIR(status.st_mode)) refuse("is a folder");
    if (!S_ISREG(status.st_mode)) refuse("is not a plain file (a device, FIFO or socket); refused");
    if (!force_ && !holds_mark(file_, mark_, mark_at_))
        refuse("exists and was not written by panelbench; --force replaces it");
}

void OutputFile::write(const std::function<void(const std::filesystem::path&)>& write) const {
    std::string temporary = (file_.parent_path() / ("." + file_.filename().string() + ".partial-XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) throw InputError(option_ + " '" + file_.string() + "': cannot write beside it: " + std::strerror(errno));
    fchmod(fd, 0644);
    // The writer is given the descriptor's own name, so that it writes the file mkstemp made
    // even if the temporary name is swapped for a link meanwhile (a shared folder without the
    // sticky bit); and that name is renamed only while it is still that file.
    const std::filesystem::path own = "/proc/self/fd/" + std::to_string(fd);
    try {
        write(own);
        check();
        struct stat made {}, named {};
        if (fstat(fd, &made) != 0 || lstat(temporary.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
            made.st_dev != named.st_dev || made.st_ino != named.st_ino)
            throw InputError(option_ + " '" + file_.string() + "': its temporary file " + temporary +
                             " was replaced while it was written; nothing was put in place");
        if (std::rename(temporary.c_str(), file_.c_str()) != 0)
            throw InputError(option_ + " '" + file_.string() + "': cannot put it in place: " + std::strerror(errno));
    } catch (...) {
        // Removed only while the name is still the file made here.
        struct stat made {}, named {};
        if (fstat(fd, &made) == 0 && lstat(temporary.c_str(), &named) == 0 && made.st_dev == named.st_dev &&
            made.st_ino == named.st_ino)
            unlink(temporary.c_str());
        close(fd);
        throw;
    }
    close(fd);
}

void OutputFile::write(const std::string& bytes) const {
    write([&](const std::filesystem::path& temporary) {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out.flush()) throw InputError(option_ + " '" + file_.string() + "': writing failed");
    });
}

}  // namespace bench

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

// How far into a file its mark is looked for.
constexpr size_t mark_window = 4096;

bool holds_mark(const std::filesystem::path& file, const std::string& mark) {
    // Not following a link, and not waiting on anything that is not a plain file.
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string start(mark_window, '\0');
    const ssize_t got = read(fd, start.data(), start.size());
    close(fd);
    return got > 0 && start.substr(0, size_t(got)).find(mark) != std::string::npos;
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& file, std::string option, std::string mark, bool force)
    : file_(std::filesystem::absolute(file)), option_(std::move(option)), mark_(std::move(mark)), force_(force) {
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
    if (!force_ && !holds_mark(file_, mark_))
        refuse("exists and was not written by panelbench; --force replaces it");
}

void OutputFile::write(const std::function<void(const std::filesystem::path&)>& write) const {
    std::string temporary = (file_.parent_path() / ("." + file_.filename().string() + ".partial-XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) throw InputError(option_ + " '" + file_.string() + "': cannot write beside it: " + std::strerror(errno));
    fchmod(fd, 0644);
    close(fd);
    try {
        write(temporary);
        check();
        if (std::rename(temporary.c_str(), file_.c_str()) != 0)
            throw InputError(option_ + " '" + file_.string() + "': cannot put it in place: " + std::strerror(errno));
    } catch (...) {
        unlink(temporary.c_str());
        throw;
    }
}

void OutputFile::write(const std::string& bytes) const {
    write([&](const std::filesystem::path& temporary) {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out.flush()) throw InputError(option_ + " '" + file_.string() + "': writing failed");
    });
}

}  // namespace bench

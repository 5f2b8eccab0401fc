// One file a tool writes (a picture of `shot` or `sheet`, a recording of `fly`): checked
// before any work starts and written whole, only where the bench alone wrote before.
//
// What stands at the path may be replaced only when it is a plain file that the bench wrote
// (it carries the bench's mark at its place) or when the user says so (`--force`); a link (followed by
// nothing here), a folder, a device, a FIFO or a socket is refused, forced or not. The file
// is written to a temporary file beside it and renamed into place; a write that fails
// removes only that temporary file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace bench {

class OutputFile {
public:
    // `option` names the file in messages ("--out"); `mark` is a text every file of this kind
    // that the bench writes holds at byte `mark_at`. Throws InputError ("--out 'FILE': why")
    // when the file may not be written.
    OutputFile(const std::filesystem::path& file, std::string option, std::string mark, size_t mark_at, bool force);

    const std::filesystem::path& file() const { return file_; }

    // Writes the file through `write`, which fills the temporary file it is given and throws
    // on failure; the path is checked again just before the rename. Throws what `write`
    // throws, or InputError.
    void write(const std::function<void(const std::filesystem::path& temporary)>& write) const;
    void write(const std::string& bytes) const;

private:
    void check() const;

    std::filesystem::path file_;
    std::string option_, mark_;
    size_t mark_at_;
    bool force_;
};

}  // namespace bench

// Shared words are machine-wide and outlive a bench command: a command that writes one
// borrows it, and gives it back as it found it (or removes it, if it was absent) when done.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace bench {

class BorrowedSharedWords {
public:
    BorrowedSharedWords() = default;
    BorrowedSharedWords(const BorrowedSharedWords&) = delete;
    BorrowedSharedWords& operator=(const BorrowedSharedWords&) = delete;
    ~BorrowedSharedWords() { give_back(); }

    // Remembers the word as found, the first time only.
    void borrow(const std::string& name);
    // Borrows the word, then writes `value`. False, with observe::shared_memory_failure()
    // saying why, when the write fails.
    bool write(const std::string& name, int32_t value);
    // Every borrowed word back as it was found; nothing is borrowed afterwards.
    void give_back();

private:
    std::map<std::string, std::optional<int32_t>> found_;
};

}  // namespace bench

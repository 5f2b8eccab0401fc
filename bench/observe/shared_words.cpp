#include "shared_words.h"

#include "file_mapping.h"

namespace bench {

void BorrowedSharedWords::borrow(const std::string& name) {
    if (!found_.count(name)) found_[name] = platform::read_shared_word(name);
}

bool BorrowedSharedWords::write(const std::string& name, int32_t value) {
    borrow(name);
    return platform::write_shared_word(name, value);
}

void BorrowedSharedWords::give_back() {
    // A word that was there is written back only while it still is: it may have been made by
    // another bench process running beside this one, which removed it when it was done.
    for (const auto& [name, found] : found_) {
        if (!found)
            platform::remove_shared_memory(name);
        else if (platform::read_shared_word(name))
            platform::write_shared_word(name, *found);
    }
    found_.clear();
}

}  // namespace bench

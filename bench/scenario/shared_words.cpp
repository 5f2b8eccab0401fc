/*
 * Writes named shared words for a scenario and undoes them later. Before a name's first write, its
 * old value is recorded; give_back restores that value, or removes the shared memory where none
 * was found.
 */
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
    for (const auto& [name, found] : found_) {
        if (found)
            platform::write_shared_word(name, *found);
        else
            platform::remove_shared_memory(name);
    }
    found_.clear();
}

}  // namespace bench

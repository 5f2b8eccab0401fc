#include "shared_words.h"

#include "observe.h"

namespace bench {

void BorrowedSharedWords::borrow(const std::string& name) {
    if (!found_.count(name)) found_[name] = observe::read_shared_word(name);
}

bool BorrowedSharedWords::write(const std::string& name, int32_t value) {
    borrow(name);
    return observe::write_shared_word(name, value);
}

void BorrowedSharedWords::give_back() {
    // A word that was there is written back only while it still is: it may have been made by
    // another bench process running beside this one, which removed it when it was done.
    for (const auto& [name, found] : found_) {
        if (!found)
            observe::remove_shared_memory(name);
        else if (observe::read_shared_word(name))
            observe::write_shared_word(name, *found);
    }
    found_.clear();
}

}  // namespace bench

/*
 * Values are read by token or by name: token reads beyond the dense array fall back to a map, and
 * named variables are read and written through raw storage as either a 32-bit integer or a double,
 * chosen by their type.
 */
#include "variables.h"

#include <cstring>

#include "gauge.h"

namespace host {

// Uses find rather than operator[], so reading an unset token returns 0 without inserting it.
double VariableStore::get_sparse(uint32_t token) const {
    const auto found = sparse_.find(token);
    return found == sparse_.end() ? 0.0 : found->second;
}

double read_named_storage(const void* storage, uint32_t type) {
    if (storage == nullptr) return 0.0;
    if (type == named_int32) {
        int32_t value;
        std::memcpy(&value, storage, sizeof value);
        return value;
    }
    double value;
    std::memcpy(&value, storage, sizeof value);
    return value;
}

std::optional<double> NamedVariables::read(const std::string& name) const {
    const NamedVariable* var = find(name);
    if (var == nullptr) return std::nullopt;
    return read_named_storage(var->storage, var->type);
}

bool NamedVariables::write(const std::string& name, double value) {
    const NamedVariable* var = find(name);
    if (var == nullptr || var->storage == nullptr) return false;
    if (var->type == named_int32) {
        const int32_t whole = saturate<int32_t>(value);
        std::memcpy(var->storage, &whole, sizeof whole);
    } else {
        std::memcpy(var->storage, &value, sizeof value);
    }
    return true;
}

// Reprovisioning a name reuses its existing double, keeping the value, while add replaces the
// recorded type; an int32 variable uses only the first four bytes of that double.
void NamedVariables::provide(const std::string& name, uint32_t type) {
    auto& storage = host_storage_[name];
    if (!storage) storage = std::make_unique<double>(0.0);
    add(name, storage.get(), type);
}

}  // namespace host

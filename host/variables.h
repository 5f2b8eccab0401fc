// The simulator's variables as the host keeps them: doubles by token, and named variables
// whose storage belongs to the gauge (or host) that registered them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "records.h"

namespace host {

class VariableStore {
public:
    static constexpr uint32_t dense_tokens = 4096;

    void set(uint32_t token, double value) { *slot_or_make(token) = value; }
    // Token 0 and tokens never set read 0. The tokens the simulator defines are small
    // numbers: they live in an array, so a read on every channel of every cycle is one load.
    double get(uint32_t token) const {
        if (token < dense_tokens) [[likely]]
            return dense_[token];
        return get_sparse(token);
    }
    // A stable address for a token's value (created at 0 when absent); token 0 has none.
    double* slot(uint32_t token) { return token == 0 ? nullptr : slot_or_make(token); }

    // The array behind get(); it never moves, so the host keeps its address where the
    // services read it directly, and a loop that calls out to modules keeps it in a register.
    const double* dense() const { return dense_.get(); }

private:
    [[gnu::noinline]] double get_sparse(uint32_t token) const;
    double* slot_or_make(uint32_t token) { return token < dense_tokens ? &dense_[token] : &sparse_[token]; }

    std::unique_ptr<double[]> dense_ = std::make_unique<double[]>(dense_tokens);  // zeroed
    std::unordered_map<uint32_t, double> sparse_;
};

struct NamedVariable {
    void* storage = nullptr;
    uint32_t type = 0;  // named_int32 or named_float64
};

class NamedVariables {
public:
    void add(const std::string& name, void* storage, uint32_t type) { vars_[name] = {storage, type}; }
    void remove(const std::string& name) { vars_.erase(name); }
    const NamedVariable* find(const std::string& name) const {
        const auto found = vars_.find(name);
        return found == vars_.end() ? nullptr : &found->second;
    }
    bool has(const std::string& name) const { return find(name) != nullptr; }

    // Reads or writes a registered variable as its type says; nullopt / false when unknown.
    std::optional<double> read(const std::string& name) const;
    bool write(const std::string& name, double value);

    // Registers storage owned by the host, as a gauge outside the panel would.
    void provide(const std::string& name, uint32_t type);

    const std::map<std::string, NamedVariable>& all() const { return vars_; }

private:
    std::map<std::string, NamedVariable> vars_;
    std::map<std::string, std::unique_ptr<double>> host_storage_;
};

// Reads a named variable's storage of the given type as a double.
double read_named_storage(const void* storage, uint32_t type);

}  // namespace host

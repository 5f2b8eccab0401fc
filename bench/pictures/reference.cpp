/*
 * Fingerprints files and keeps the provenance record that sits beside each reference picture.
 * fingerprint reads a file whole and hashes only its loaded sections when it parses as a
 * little-endian 64-bit ELF file, otherwise every byte. fingerprints maps each file's name to its
 * print, and changed_since compares such a map with a recorded one. Every write goes to a
 * temporary file beside its target and is then renamed over it; write_reference writes both
 * temporaries before renaming either, so a failed record leaves no new picture behind.
 */
#include "reference.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "picture_files.h"

namespace bench {
namespace fs = std::filesystem;

namespace {

// One FNV-1a pass: each byte is XORed into the hash, which is then multiplied by the 64-bit FNV
// prime; the caller supplies the offset basis as the starting hash.
uint64_t fnv1a(uint64_t hash, const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ uint8_t(bytes[i])) * 0x100000001b3ull;
    return hash;
}

// Copies sizeof(T) bytes at `offset` into a T; when they would run past the end it returns zero
// instead, so a truncated header reads as zeros rather than out of range.
template <typename T>
T field(const std::string& bytes, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The loaded sections of a little-endian 64-bit ELF file (SHF_ALLOC, with contents, not
// notes), one after another; nullopt when `bytes` is not such a file.
std::optional<std::string> loaded_sections(const std::string& bytes) {
    // The ELF header is 64 bytes; byte 4 == 2 means 64-bit and byte 5 == 1 means little-endian,
    // the only layout the offsets below assume.
    if (bytes.size() < 64 || bytes.compare(0, 4, "\x7f" "ELF") != 0 || bytes[4] != 2 || bytes[5] != 1) return std::nullopt;
    // The section header table's file offset (e_shoff), then each entry's size and the number of
    // entries.
    const auto table = field<uint64_t>(bytes, 0x28);
    const auto entry_size = field<uint16_t>(bytes, 0x3A), count = field<uint16_t>(bytes, 0x3C);
    // The whole table must lie inside the file; comparing against size - table avoids overflow,
    // e.g. table 1000 with 10 entries of 64 bytes needs at least 1640 bytes.
    if (entry_size < 64 || table > bytes.size() || uint64_t(entry_size) * count > bytes.size() - table) return std::nullopt;
    // Sections of type 8 (no bytes in the file) and 7 (notes) are skipped, as is any section
    // without the alloc flag 2.
    constexpr uint32_t nobits = 8, note = 7;
    constexpr uint64_t alloc = 2;
    std::string loaded;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t header = size_t(table) + size_t(i) * entry_size;
        const auto type = field<uint32_t>(bytes, header + 4);
        const auto flags = field<uint64_t>(bytes, header + 8);
        const auto offset = field<uint64_t>(bytes, header + 0x18), size = field<uint64_t>(bytes, header + 0x20);
        if (!(flags & alloc) || type == nobits || type == note) continue;
        // One section pointing past the end makes the whole file count as not ELF, so it is hashed
        // whole.
        if (offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
        loaded.append(bytes, size_t(offset), size_t(size));
    }
    return loaded;
}

}  // namespace

std::string fingerprint(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // An unreadable file prints as "", which changed_since compares like any other print.
    if (!in) return "";
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string bytes = whole.str();
    const std::string counted = loaded_sections(bytes).value_or(bytes);
    const uint64_t hash = fnv1a(0xcbf29ce484222325ull, counted.data(), counted.size());
    std::ostringstream text;
    // The hash is zero-padded to 16 hex digits, e.g. 0x1a gives "fnv1a64:000000000000001a".
    text << "fnv1a64:" << std::hex << std::setw(16) << std::setfill('0') << hash;
    return text.str();
}

std::map<std::string, std::string> fingerprints(const std::vector<fs::path>& files) {
    std::map<std::string, std::string> found;
    // Keyed by file name alone: two paths with the same name share one entry and the later one
    // wins.
    for (const fs::path& file : files) found[file.filename().string()] = fingerprint(file);
    return found;
}

fs::path provenance_file(const fs::path& reference) { return fs::path(reference.string() + ".json"); }

std::optional<Provenance> read_provenance(const fs::path& reference) {
    std::ifstream in(provenance_file(reference), std::ios::binary);
    if (!in) return std::nullopt;
    // Parsing without exceptions yields a non-object on bad JSON, so a damaged record reads as
    // none; missing fields take the defaults below.
    const nlohmann::json root = nlohmann::json::parse(in, nullptr, false);
    if (!root.is_object()) return std::nullopt;
    Provenance provenance;
    provenance.picture = root.value("picture", "");
    provenance.scenario = root.value("scenario", "");
    provenance.line = root.value("line", 0);
    provenance.cycle = root.value("cycle", uint64_t(0));
    // Prints that are not strings are left out, so they count as gone in changed_since.
    if (root.contains("files") && root["files"].is_object())
        for (const auto& [name, value] : root["files"].items())
            if (value.is_string()) provenance.files[name] = value.get<std::string>();
    return provenance;
}

// Example: then {a: p, b: q}, now {a: p, c: r} gives ["b", "c"]; the first loop finds changed or
// added names, the second only names absent from `now`, so no name is listed twice.
std::vector<std::string> changed_since(const Provenance& then, const std::map<std::string, std::string>& now) {
    std::vector<std::string> changed;
    for (const auto& [name, print] : now) {
        const auto found = then.files.find(name);
        if (found == then.files.end() || found->second != print) changed.push_back(name);
    }
    for (const auto& [name, print] : then.files)
        if (!now.count(name)) changed.push_back(name);
    std::sort(changed.begin(), changed.end());
    return changed;
}

namespace {

// A temporary name beside `file` that no other writer uses.
fs::path beside(const fs::path& file) {
    // The process id keeps concurrent runs from sharing a temporary, and staying in the target's
    // folder keeps the rename on one file system.
    return file.parent_path() / ("." + file.filename().string() + ".new-" + std::to_string(getpid()));
}

// Renames the temporary over `file`; when that fails the temporary is removed and
// std::runtime_error is thrown.
void put_in_place(const fs::path& written, const fs::path& file) {
    std::error_code error;
    fs::rename(written, file, error);
    if (error) {
        fs::remove(written, error);
        throw std::runtime_error(file.string() + ": cannot write the reference: " + error.message());
    }
}

// The record written to a temporary file beside the reference's record.
fs::path write_record(const fs::path& reference, const Provenance& provenance) {
    const nlohmann::json record = {{"picture", provenance.picture}, {"scenario", provenance.scenario},
                                   {"line", provenance.line},       {"cycle", provenance.cycle},
                                   {"files", provenance.files}};
    const fs::path written = beside(provenance_file(reference));
    std::ofstream out(written, std::ios::binary);
    out << record.dump(2) << "\n";
    out.close();
    // The stream state after close covers every write, including the final flush.
    if (!out) {
        std::error_code ignored;
        fs::remove(written, ignored);
        throw std::runtime_error(provenance_file(reference).string() + ": cannot write the record");
    }
    return written;
}

}  // namespace

void write_provenance(const fs::path& reference, const Provenance& provenance) {
    put_in_place(write_record(reference, provenance), provenance_file(reference));
}

void write_reference(const fs::path& reference, const Image& image, const Provenance& provenance) {
    fs::create_directories(reference.parent_path());
    const fs::path picture = beside(reference);
    write_png(image, picture);
    fs::path made_from;
    // If the record cannot be written, the picture's temporary is removed before the error goes
    // on, so no temporary is left.
    try {
        made_from = write_record(reference, provenance);
    } catch (...) {
        std::error_code ignored;
        fs::remove(picture, ignored);
        throw;
    }
    // The picture is renamed into place before its record.
    put_in_place(picture, reference);
    put_in_place(made_from, provenance_file(reference));
}

}  // namespace bench

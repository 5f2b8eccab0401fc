// Reference pictures and what each was made from. A reference is a PNG; beside it,
// "<name>.png.json" records the gauge (or the panel) it shows, the scenario, its step's line
// and cycle, and a fingerprint of every file the picture was drawn from (the gauges' module
// files and bitmaps, for the panel also the layout). A run that sees a different picture can
// then tell a reference that may be stale (one of those files changed since it was approved)
// from a drawing that changed under the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image.h"

namespace bench {

// A file's fingerprint: 64-bit FNV-1a of its bytes, as "fnv1a64:" and 16 hex digits ("" when
// it cannot be read). Of a 64-bit ELF module only what is loaded counts (its code and data,
// not its notes or debugging information, which name the folder it was built in), so the
// same sources built in another checkout give the same fingerprint. It tells changed files
// apart; it is no defence against a forger.
std::string fingerprint(const std::filesystem::path& file);

struct Provenance {
    std::string picture;                       // a placement id or "panel"
    std::string scenario;                      // the scenario file, relative to the reference's folder
    int line = 0;                              // the line of its step
    uint64_t cycle = 0;                        // the cycle it was taken at
    std::map<std::string, std::string> files;  // file name (adimain.so) to fingerprint
};

// The files a picture is drawn from, by name, fingerprinted now.
std::map<std::string, std::string> fingerprints(const std::vector<std::filesystem::path>& files);

// "<reference>.json": where a reference's provenance is kept.
std::filesystem::path provenance_file(const std::filesystem::path& reference);
// The recorded provenance, or nullopt when there is none or it cannot be read.
std::optional<Provenance> read_provenance(const std::filesystem::path& reference);

// The names of the files whose fingerprints differ between `then` and `now` (a file added or
// gone counts), in name order.
std::vector<std::string> changed_since(const Provenance& then, const std::map<std::string, std::string>& now);

// Writes only the provenance of an existing reference, whole. Throws std::runtime_error.
void write_provenance(const std::filesystem::path& reference, const Provenance& provenance);
// Writes the reference and its provenance, each whole (a temporary file beside it, then
// renamed over it), making the reference's folder when it is missing. Throws std::runtime_error.
void write_reference(const std::filesystem::path& reference, const Image& image, const Provenance& provenance);

}  // namespace bench

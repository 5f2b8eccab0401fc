// What a module file must be before any system loader sees it. The loaders map a file's
// segments as its headers claim them; a segment past the end of a file (a module cut short
// by a slow build or copy) faults inside the loader, taking the whole process down. So the
// file is read once, whole and within a stated size, and its bytes are checked to be a
// complete image; the loader is then given a private copy of exactly those bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace host {

// Largest module file the host loads (docs/limits.md): the shipped modules are well under
// 1 MiB, and a module is mapped and copied whole for every load.
constexpr uint64_t max_module_bytes = 64ull << 20;

// The bytes of `file`, read once. Throws std::runtime_error (without the file name) when
// it cannot be read, is empty or over max_module_bytes, or changed while it was read.
std::string read_module_bytes(const std::filesystem::path& file);

// Throws std::runtime_error saying what is wrong unless `bytes` is a complete ELF image:
// the program header table, every loadable segment and the section header table lie within
// the bytes.
void check_elf_image(const std::string& bytes);

// Throws std::runtime_error saying what is wrong unless `bytes` is a complete PE image: the
// headers, the section table and every section's raw data lie within the bytes.
void check_pe_image(const std::string& bytes);

}  // namespace host

/*
 * Reads a module file into memory and checks that an ELF or PE image's structures lie within its
 * bytes. Reading refuses empty, oversized or changing files by comparing a size and write-time
 * stamp taken before and after the read. The two image checks read little-endian header fields
 * through field() and bound tables and segment or section data with within(). Every refusal is a
 * std::runtime_error with its reason, often suggesting the file is still being written.
 */
#include "module_image.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace host {
namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error(what); }

// A little-endian field of `size` bytes at `offset`, or a refusal when the bytes end first.
uint64_t field(const std::string& bytes, uint64_t offset, unsigned size, const char* what) {
    // Testing offset against the size first keeps the subtraction from wrapping: 10 bytes, offset
    // 8, size 4 gives 2 < 4, refused.
    if (offset > bytes.size() || bytes.size() - offset < size)
        refuse(std::string("incomplete module file: it ends inside its ") + what + " (" + std::to_string(bytes.size()) +
               " bytes; still being written?)");
    uint64_t value = 0;
    // Bytes 0x34 then 0x12 give 0x1234.
    for (unsigned i = 0; i < size; ++i) value |= uint64_t(uint8_t(bytes[offset + i])) << (8 * i);
    return value;
}

// Refuses unless `count` records of `size` bytes from `offset` lie within the bytes.
void within(const std::string& bytes, uint64_t offset, uint64_t count, uint64_t size, const char* what) {
    const uint64_t length = bytes.size();
    // Dividing instead of multiplying count by size avoids overflow: length 100, offset 64, size
    // 56, count 1 gives 36 / 56 = 0 < 1, refused. A size of 0 checks only the offset.
    if (offset > length || (size != 0 && count > (length - offset) / size))
        refuse(std::string("incomplete module file: its ") + what + " reaches past its end (" + std::to_string(length) +
               " bytes; still being written?)");
}

struct FileStamp {
    uint64_t size = 0;
    std::filesystem::file_time_type time;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error) refuse("cannot open: " + error.message());
    if (!std::filesystem::is_regular_file(status)) refuse("cannot open: not a regular file");
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(file, error);
    // The time is read only if the size was, so the single check below covers either failure.
    if (!error) stamp.time = std::filesystem::last_write_time(file, error);
    if (error) refuse("cannot open: " + error.message());
    return stamp;
}

}  // namespace

std::string read_module_bytes(const std::filesystem::path& file) {
    const FileStamp before = stamp_of(file);
    if (before.size == 0) refuse("empty module file (0 bytes)");
    if (before.size > max_module_bytes)
        refuse("size: " + std::to_string(before.size) + " bytes is over the limit of " + std::to_string(max_module_bytes) +
               " bytes for a module file");
    std::ifstream in(file, std::ios::binary);
    if (!in) refuse(std::string("cannot open: ") + std::strerror(errno));
    // One byte more than it claimed, so that a file growing while read is seen to grow.
    std::string bytes(before.size + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // Shrinks to what was actually read.
    bytes.resize(size_t(in.gcount()));
    // A 1000-byte stamp followed by a 1001-byte read or a short read is refused. The stamp
    // comparison also catches a same-size rewrite with a new write time.
    if (bytes.size() != before.size || !(stamp_of(file) == before))
        refuse("the module file changed while it was read (still being written?)");
    return bytes;
}

void check_elf_image(const std::string& bytes) {
    if (bytes.size() < 4 || bytes.compare(0, 4, "\x7f" "ELF") != 0) refuse("not a loadable module: not an ELF file");
    // Class byte 2 is a 64-bit ELF file, and every later offset and width depends on it.
    const bool wide = field(bytes, 4, 1, "ELF header") == 2;
    if (field(bytes, 5, 1, "ELF header") != 1) refuse("not a loadable module: not a little-endian ELF file");
    // The header fields sit at different offsets in 32- and 64-bit files.
    const uint64_t phoff = field(bytes, wide ? 32 : 28, wide ? 8 : 4, "ELF header");
    const uint64_t shoff = field(bytes, wide ? 40 : 32, wide ? 8 : 4, "ELF header");
    const uint64_t phentsize = field(bytes, wide ? 54 : 42, 2, "ELF header");
    const uint64_t phnum = field(bytes, wide ? 56 : 44, 2, "ELF header");
    const uint64_t shentsize = field(bytes, wide ? 58 : 46, 2, "ELF header");
    const uint64_t shnum = field(bytes, wide ? 60 : 48, 2, "ELF header");
    // Entries below the standard program header size would leave the offset and file-size fields
    // read below overlapping the next entry.
    if (phentsize < (wide ? 56u : 32u) && phnum != 0) refuse("not a loadable module: program headers too small");
    within(bytes, phoff, phnum, phentsize, "program header table");
    // A zero offset means there is no section header table to check.
    if (shoff != 0) within(bytes, shoff, shnum, shentsize, "section header table");
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t entry = phoff + i * phentsize;
        constexpr uint64_t loadable = 1;
        // Type 1 is a loadable segment; only these have their file bytes checked.
        if (field(bytes, entry, 4, "program header") != loadable) continue;
        const uint64_t offset = field(bytes, entry + (wide ? 8 : 4), wide ? 8 : 4, "program header");
        const uint64_t file_size = field(bytes, entry + (wide ? 32 : 16), wide ? 8 : 4, "program header");
        // The segment's whole file range must lie within the bytes.
        within(bytes, offset, 1, file_size, "loadable segment");
    }
}

void check_pe_image(const std::string& bytes) {
    if (bytes.size() < 2 || bytes.compare(0, 2, "MZ") != 0) refuse("not a loadable module: not a PE file");
    // The PE header's offset is stored at 0x3C in the DOS header.
    const uint64_t pe = field(bytes, 0x3C, 4, "DOS header");
    // 0x4550 is the "PE\0\0" signature read little-endian.
    if (field(bytes, pe, 4, "PE header") != 0x4550) refuse("not a loadable module: not a PE file");
    const uint64_t sections = field(bytes, pe + 6, 2, "PE header");
    const uint64_t optional_size = field(bytes, pe + 20, 2, "PE header");
    // The optional header begins after the 4-byte signature and 20-byte file header, and the
    // section table follows it.
    const uint64_t table = pe + 24 + optional_size;
    within(bytes, pe + 24, 1, optional_size, "optional header");
    within(bytes, table, sections, 40, "section table");
    for (uint64_t i = 0; i < sections; ++i) {
        const uint64_t entry = table + i * 40;
        // Each 40-byte section entry holds its raw data size at 16 and file offset at 20.
        const uint64_t raw_size = field(bytes, entry + 16, 4, "section table");
        const uint64_t raw_offset = field(bytes, entry + 20, 4, "section table");
        // Sections with no raw data have no file bytes to bound.
        if (raw_size != 0) within(bytes, raw_offset, 1, raw_size, "section data");
    }
}

}  // namespace host

/*
 * Reads a compiled resource file into memory in one pass, walks its entries and turns each bitmap
 * entry with a nonzero numeric id into a Bitmap keyed by that id. read_resource_bitmaps checks the
 * file size against the limits before allocating. For each entry it reads the type and name with
 * read_name_or_id, then hands the entry's data to parse_dib. parse_dib validates the header, the
 * size limits and that the pixel rows are present, and it keeps palette and pixels only for
 * uncompressed 8-bit pictures. Faults raised while parsing are rethrown with the file name in
 * front.
 */
#include "resources.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace host {
namespace {

constexpr uint16_t rt_bitmap = 2;

// Limits (docs/limits.md), checked before anything is allocated for what a file claims.
constexpr uintmax_t max_file_bytes = 64u << 20;
constexpr int32_t max_bitmap_side = 4096;
constexpr int64_t max_bitmap_pixels = 4 << 20;  // a 16 MiB surface once drawn

// Little-endian reads. The top byte is widened to uint32_t first, so shifting it by 24 never
// reaches an int's sign bit.
uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what) {
    throw std::runtime_error(file.string() + ": " + what);
}

// Bytes left as allocated, not cleared: the file is read over them at once.
template <class T>
struct Uncleared : std::allocator<T> {
    // rebind keeps the vector's allocator Uncleared even if the container asks for it by another
    // element type.
    template <class U>
    struct rebind {
        using other = Uncleared<U>;
    };
    Uncleared() = default;
    template <class U>
    Uncleared(const Uncleared<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
};
using FileBytes = std::vector<uint8_t, Uncleared<uint8_t>>;

// A resource type or name is either 0xFFFF and a 16-bit number, or a NUL-terminated UTF-16
// string. Returns the number (or 0 for a string) and advances `at`.
uint32_t read_name_or_id(const FileBytes& bytes, size_t& at, size_t end) {
    if (at + 2 > end) throw std::out_of_range("name");
    if (u16(&bytes[at]) == 0xFFFF) {
        if (at + 4 > end) throw std::out_of_range("name");
        const uint32_t id = u16(&bytes[at + 2]);
        at += 4;
        return id;
    }
    // A string name is skipped up to and including its NUL: "AB" takes 6 bytes.
    while (true) {
        if (at + 2 > end) throw std::out_of_range("name");
        const uint16_t ch = u16(&bytes[at]);
        at += 2;
        if (ch == 0) return 0;
    }
}

}  // namespace

uint32_t Bitmap::rgb(int32_t x, int32_t y) const {
    // Out-of-range coordinates, pictures without indices and indices past the palette all read as
    // 0.
    if (indices.empty() || x < 0 || y < 0 || x >= width || y >= height) return 0;
    const uint8_t index = indices[size_t(y) * size_t(width) + size_t(x)];
    return index < palette.size() ? palette[index] : 0;
}

Bitmap parse_dib(uint32_t id, const uint8_t* data, size_t size) {
    // 40 bytes is the info header whose fields are read below: width at 4, height at 8, bit count
    // at 14, compression at 16, colours used at 32.
    if (size < 40) throw std::runtime_error("bitmap " + std::to_string(id) + " is shorter than its header");
    const uint32_t header_size = u32(data);
    if (header_size < 40 || header_size > size)
        throw std::runtime_error("bitmap " + std::to_string(id) + " has a bad header size");
    Bitmap bitmap;
    bitmap.id = id;
    bitmap.width = int32_t(u32(data + 4));
    const int32_t raw_height = int32_t(u32(data + 8));
    bitmap.bit_count = u16(data + 14);
    const uint32_t compression = u32(data + 16);
    uint32_t colours_used = u32(data + 32);
    const std::string name = "bitmap " + std::to_string(id);
    // INT32_MIN is refused because negating it to get a top-down height would overflow.
    if (bitmap.width <= 0 || raw_height == 0 || raw_height == INT32_MIN)
        throw std::runtime_error(name + " has a bad size");
    const bool top_down = raw_height < 0;
    bitmap.height = top_down ? -raw_height : raw_height;
    if (bitmap.width > max_bitmap_side || bitmap.height > max_bitmap_side ||
        int64_t(bitmap.width) * bitmap.height > max_bitmap_pixels)
        throw std::runtime_error(name + ": width, height: " + std::to_string(bitmap.width) + " x " +
                                 std::to_string(bitmap.height) + " is over the limit of " +
                                 std::to_string(max_bitmap_side) + " a side and " + std::to_string(max_bitmap_pixels) +
                                 " pixels");
    // Its pixels must be there, whatever their depth: a header alone claims nothing.
    const uint64_t row_bytes = (uint64_t(bitmap.width) * bitmap.bit_count + 31) / 32 * 4;
    if (bitmap.bit_count == 0 || bitmap.bit_count > 32) throw std::runtime_error(name + " has a bad depth");
    // Only uncompressed pixels can be sized from the header. Rows round up to 4 bytes: width 10 at
    // 24 bits is (240 + 31) / 32 * 4 = 32 bytes.
    if (compression == 0 && header_size + row_bytes * uint64_t(bitmap.height) > size)
        throw std::runtime_error(name + " is cut short");
    if (bitmap.bit_count != 8) return bitmap;  // size only: the drawing code takes 8-bit pictures
    if (compression != 0) throw std::runtime_error("bitmap " + std::to_string(id) + " is compressed");
    // A count of 0 or over 256 means a full 256-entry palette.
    if (colours_used == 0 || colours_used > 256) colours_used = 256;
    const size_t palette_at = header_size;
    const size_t pixels_at = palette_at + size_t(colours_used) * 4;
    // 8-bit rows are padded to 4 bytes: width 5 gives a stride of 8.
    const size_t stride = (size_t(bitmap.width) + 3) & ~size_t(3);
    if (pixels_at + stride * size_t(bitmap.height) > size)
        throw std::runtime_error("bitmap " + std::to_string(id) + " is cut short");
    for (uint32_t i = 0; i < colours_used; ++i) {
        const uint8_t* quad = data + palette_at + i * 4;  // blue, green, red, reserved
        bitmap.palette.push_back(uint32_t(quad[2]) << 16 | uint32_t(quad[1]) << 8 | quad[0]);
    }
    bitmap.indices.reserve(size_t(bitmap.width) * size_t(bitmap.height));
    for (int32_t row = 0; row < bitmap.height; ++row) {
        // Bottom-up pictures store the last row first, so indices always end up top-down.
        const int32_t stored = top_down ? row : bitmap.height - 1 - row;
        const uint8_t* from = data + pixels_at + size_t(stored) * stride;
        bitmap.indices.insert(bitmap.indices.end(), from, from + bitmap.width);
    }
    return bitmap;
}

BitmapSet read_resource_bitmaps(const std::filesystem::path& file) {
    std::error_code error;
    const uintmax_t file_bytes = std::filesystem::file_size(file, error);
    if (error) fail(file, "cannot open the resource file: " + error.message());
    if (file_bytes == 0) fail(file, "holds no resources (0 bytes)");
    if (file_bytes > max_file_bytes)
        fail(file, "size: " + std::to_string(file_bytes) + " bytes is over the limit of " + std::to_string(max_file_bytes));
    std::ifstream in(file, std::ios::binary);
    if (!in) fail(file, "cannot open the resource file");
    // One read of the whole file: a panel reads every module's bitmaps each time it is made fresh.
    FileBytes bytes(static_cast<size_t>(file_bytes));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short read shrinks the buffer to what was read, so the bounds checks below use the real
    // length.
    bytes.resize(static_cast<size_t>(in.gcount()));
    BitmapSet bitmaps;
    size_t at = 0;
    try {
        // Each entry begins with its data size, then its header size, then the type and name.
        while (at + 8 <= bytes.size()) {
            const uint32_t data_size = u32(&bytes[at]);
            const uint32_t header_size = u32(&bytes[at + 4]);
            // Comparing data_size against the remaining room, rather than adding it to at, keeps
            // the check from overflowing.
            if (header_size < 16 || at + header_size > bytes.size() || data_size > bytes.size() - at - header_size)
                fail(file, "resource entry at byte " + std::to_string(at) + " runs past the end");
            size_t name_at = at + 8;
            const uint32_t type = read_name_or_id(bytes, name_at, at + header_size);
            const uint32_t id = read_name_or_id(bytes, name_at, at + header_size);
            const size_t data_at = at + header_size;
            if (type == rt_bitmap && id != 0) bitmaps[id] = parse_dib(id, &bytes[data_at], data_size);
            // The next entry starts on a 4-byte boundary: data ending at byte 43 puts it at 44.
            at = (data_at + data_size + 3) & ~size_t(3);
        }
    } catch (const std::out_of_range&) {
        // Only read_name_or_id throws out_of_range here.
        fail(file, "resource entry at byte " + std::to_string(at) + " has a malformed name");
    } catch (const std::runtime_error& error) {
        // Messages from fail already start with the file name and pass through unchanged.
        // parse_dib's messages get the prefix.
        if (std::string(error.what()).rfind(file.string(), 0) == 0) throw;
        fail(file, error.what());
    }
    return bitmaps;
}

}  // namespace host

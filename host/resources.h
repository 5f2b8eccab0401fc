// Bitmaps read from a module's compiled resource file (<module>.res beside the module).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

namespace host {

// An 8-bit (or other depth) Windows bitmap, rows top-down, palette as 0x00RRGGBB.
struct Bitmap {
    uint32_t id = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bit_count = 0;
    std::vector<uint32_t> palette;
    std::vector<uint8_t> indices;  // width * height palette indices (8-bit pictures only)

    // 0x00RRGGBB of the pixel at (x, y); pictures of other depths read as black.
    uint32_t rgb(int32_t x, int32_t y) const;
};

using BitmapSet = std::map<uint32_t, Bitmap>;

// Reads every RT_BITMAP resource of a .res file. Throws std::runtime_error naming the file
// and the fault when the file is missing or malformed.
BitmapSet read_resource_bitmaps(const std::filesystem::path& file);

// Parses one packed DIB (info header, palette, pixels) as stored in a bitmap resource.
Bitmap parse_dib(uint32_t id, const uint8_t* data, size_t size);

}  // namespace host

// Pictures to and from PNG files. Pictures people keep (references, `shot`, `sheet`, the gauge
// reference's pictures) are encoded by Cairo's own PNG writer at its full compression: the
// same pixels always give the same bytes, so a refreshed copy changes only the pictures whose
// pixels changed. (Run frames use the host's fast encoder instead.) Only builds that draw
// (Linux) read and write them; elsewhere these throw.
#pragma once

#include <filesystem>
#include <string>

#include "image.h"

typedef struct _cairo_surface cairo_surface_t;

namespace bench {

// Throws std::runtime_error naming the file when it is missing or not a PNG.
Image read_png(const std::filesystem::path& file);
// The picture as the bytes of a PNG file (what write_png writes). Throws std::runtime_error.
std::string png_bytes(const Image& image);
// Throws std::runtime_error naming the file when it cannot be written.
void write_png(const Image& image, const std::filesystem::path& file);
void write_picture(cairo_surface_t* surface, const std::filesystem::path& file);
// A Cairo image surface (RGB24 or ARGB32) as the PNG writer would store it.
Image image_of(cairo_surface_t* surface);

}  // namespace bench

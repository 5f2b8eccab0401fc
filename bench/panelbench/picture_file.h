// The pictures panelbench writes for people and for the repository (shot, sheet, the gauge
// reference's pictures): encoded by Cairo's own PNG writer at its full compression, so the
// same pixels always give the same bytes and a refreshed copy of docs/ changes only the
// pictures whose pixels changed. (Run frames use the host's fast encoder instead.)
#pragma once

#include <cairo.h>

#include <filesystem>

namespace panelbench {

// Throws std::runtime_error naming the file when it cannot be written.
void write_picture(cairo_surface_t* surface, const std::filesystem::path& file);

}  // namespace panelbench

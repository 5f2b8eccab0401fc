/*
 * Writes a Cairo surface to a PNG file and turns a failed write into an exception naming the file
 * and Cairo's reason.
 */
#include "picture_file.h"

#include <stdexcept>
#include <string>

namespace panelbench {

void write_picture(cairo_surface_t* surface, const std::filesystem::path& file) {
    // Flushing completes any pending drawing on the surface before its pixels are encoded.
    cairo_surface_flush(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(file.string() + ": cannot write the picture: " + cairo_status_to_string(status));
}

}  // namespace panelbench

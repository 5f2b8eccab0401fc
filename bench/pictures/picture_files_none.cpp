// A build without the drawing libraries reads and writes no pictures: its runs compare none.
#include <stdexcept>

#include "picture_files.h"

namespace bench {

Image read_png(const std::filesystem::path& file) {
    throw std::runtime_error(file.string() + ": this build reads no pictures");
}
std::string png_bytes(const Image&) { throw std::runtime_error("this build writes no pictures"); }
void write_png(const Image&, const std::filesystem::path& file) {
    throw std::runtime_error(file.string() + ": this build writes no pictures");
}
void write_picture(cairo_surface_t*, const std::filesystem::path& file) {
    throw std::runtime_error(file.string() + ": this build writes no pictures");
}
Image image_of(cairo_surface_t*) { return Image(); }

}  // namespace bench

#include <cairo.h>
#include <png.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "picture_files.h"
#include "render.h"

namespace bench {

Image read_png(const std::filesystem::path& file) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str()))
        throw std::runtime_error(file.string() + ": cannot read the picture: " + png.message);
    png.format = PNG_FORMAT_RGBA;
    Image image(int(png.width), int(png.height));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        const std::string why = png.message;
        png_image_free(&png);
        throw std::runtime_error(file.string() + ": cannot read the picture: " + why);
    }
    return image;
}

namespace {

// Cairo's PNG with the bench's mark (host::png_mark, a tEXt chunk) right after the header
// chunk, where a tool of the bench looks for it before it replaces a file. Throws
// std::runtime_error saying why.
std::string marked_png(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    std::string png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
    constexpr size_t after_header = 8 + 4 + 4 + 13 + 4;  // signature, then IHDR's length, type, data and CRC
    const std::string& mark = host::png_mark;        // the chunk's type and data
    const uint32_t length = uint32_t(mark.size() - 4);
    const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(mark.data()), uInt(mark.size())));
    auto big_endian = [](uint32_t n) {
        return std::string{char(n >> 24), char(n >> 16 & 0xFF), char(n >> 8 & 0xFF), char(n & 0xFF)};
    };
    png.insert(after_header, big_endian(length) + mark + big_endian(crc));
    return png;
}

// Cairo keeps colour premultiplied by alpha, the PNG straight; the roundings here and in the
// frame writer undo each other exactly, so a picture read back is the one that was shown. A
// surface Cairo had no memory for is returned as it is: encoding it fails with Cairo's reason.
host::SurfacePtr surface_of(const Image& image) {
    host::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (!data) return surface;
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.at(x, y);
            const uint32_t a = p[3];
            const auto premultiplied = [a](uint32_t c) { return (c * a + 127) / 255; };
            row[x] = a << 24 | premultiplied(p[0]) << 16 | premultiplied(p[1]) << 8 | premultiplied(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

}  // namespace

std::string png_bytes(const Image& image) { return marked_png(surface_of(image).get()); }

void write_png(const Image& image, const std::filesystem::path& file) { write_picture(surface_of(image).get(), file); }

void write_picture(cairo_surface_t* surface, const std::filesystem::path& file) {
    std::string png;
    try {
        png = marked_png(surface);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(file.string() + ": cannot write the picture: " + error.what());
    }
    std::ofstream out(file, std::ios::binary);
    out.write(png.data(), std::streamsize(png.size()));
    out.close();
    if (!out) throw std::runtime_error(file.string() + ": cannot write the picture");
}

Image image_of(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
    Image image(cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface));
    if (!data) return Image();
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < image.width; ++x) {
            const uint32_t pixel = row[x], a = alpha ? pixel >> 24 : 255;
            const auto straight = [a](uint32_t c) { return a == 0 ? 0 : a == 255 ? c : (c * 255 + a / 2) / a; };
            uint8_t* out = image.at(x, y);
            out[0] = uint8_t(straight(pixel >> 16 & 0xFF)), out[1] = uint8_t(straight(pixel >> 8 & 0xFF));
            out[2] = uint8_t(straight(pixel & 0xFF)), out[3] = uint8_t(a);
        }
    }
    return image;
}

}  // namespace bench

// Frames written beside the run: each file holds the panel as it was when it was handed over,
// however soon the panel changes afterwards and however the writer's snapshots are used again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "frame_writer.h"

namespace {

namespace fs = std::filesystem;

// A folder named by the process id, so parallel test processes do not share one; it and its
// contents are removed when the object is destroyed.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("frame_writer_test_" + std::to_string(getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// Makes a surface of one colour by writing raw pixels, stepping rows by the stride because cairo
// may pad each row.
host::SurfacePtr filled(int width, int height, uint32_t rgb) {
    host::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<uint32_t*>(data + y * cairo_image_surface_get_stride(surface.get()))[x] = rgb;
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// The colour every pixel of the PNG has, or a message saying where it differs.
std::string only_colour(const fs::path& file, int width, int height, uint32_t rgb) {
    host::SurfacePtr read(cairo_image_surface_create_from_png(file.c_str()));
    // A failed read gives a surface with an error status rather than a null pointer, so the status
    // is checked before any pixel is looked at.
    if (cairo_surface_status(read.get()) != CAIRO_STATUS_SUCCESS) return file.filename().string() + ": unreadable";
    if (cairo_image_surface_get_width(read.get()) != width || cairo_image_surface_get_height(read.get()) != height)
        return file.filename().string() + ": wrong size";
    const unsigned char* data = cairo_image_surface_get_data(read.get());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t found = reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(read.get()))[x];
            // Only the low 24 bits are compared, leaving aside whatever the read surface keeps in
            // its top byte.
            if ((found & 0xFFFFFF) != rgb) return file.filename().string() + ": pixel " + std::to_string(x) + "," + std::to_string(y);
        }
    return "";
}

TEST(FrameWriter, EachFrameIsThePanelWhenItWasHandedOver) {
    TempDir dir;
    constexpr int width = 96, height = 40, frames = 12;
    // Each frame gets a distinct colour without any channel carrying over: frame 11 is 0x102030 +
    // 0xA58F79 = 0xB5AFA9.
    const auto colour = [](int frame) { return uint32_t(0x102030 + 0x0F0D0B * frame); };
    {
        bench::FrameWriter writer(CAIRO_FORMAT_RGB24, width, height);
        for (int frame = 0; frame < frames; ++frame) {
            // The panel changes straight after each hand-over; one frame is of another size.
            const host::SurfacePtr panel = frame == 5 ? filled(16, 8, colour(frame)) : filled(width, height, colour(frame));
            writer.write(panel.get(), dir.path / ("frame-" + std::to_string(frame) + ".png"));
        }
        // finish is called before the writer is destroyed; the files are only checked after that.
        writer.finish();
    }
    for (int frame = 0; frame < frames; ++frame)
        EXPECT_EQ(only_colour(dir.path / ("frame-" + std::to_string(frame) + ".png"), frame == 5 ? 16 : width,
                              frame == 5 ? 8 : height, colour(frame)),
                  "");
}

TEST(FrameWriter, FinishReportsAFrameThatCouldNotBeWrittenAndTheWriterGoesOn) {
    TempDir dir;
    bench::FrameWriter writer(CAIRO_FORMAT_RGB24, 8, 8);
    const host::SurfacePtr panel = filled(8, 8, 0x336699);
    // This path's folder does not exist, so this frame cannot be written; the frame after it must
    // still be written, and the failure surfaces only from finish, as a runtime_error.
    writer.write(panel.get(), dir.path / "no such folder" / "frame.png");
    writer.write(panel.get(), dir.path / "written.png");
    EXPECT_THROW(writer.finish(), std::runtime_error);
    EXPECT_EQ(only_colour(dir.path / "written.png", 8, 8, 0x336699), "");
    // Once finish has reported the failure, the writer takes new frames, and a later finish with
    // none failing throws nothing.
    writer.write(panel.get(), dir.path / "after.png");
    EXPECT_NO_THROW(writer.finish());
    EXPECT_EQ(only_colour(dir.path / "after.png", 8, 8, 0x336699), "");
}

}  // namespace

// artwork GAUGE OUTDIR [--png]: draws every bitmap of GAUGE into OUTDIR/<id in hex>.bmp, and
// with --png also each drawing as OUTDIR/<id in hex>.png for looking at.
// artwork plain FILE WIDTH HEIGHT: a flat grey bitmap (for test modules).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "artwork.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: artwork GAUGE OUTDIR [--png] | artwork plain FILE WIDTH HEIGHT\n");
    return 2;
}

void draw_to_file(const std::string& file, int width, int height, const artwork::Draw& draw, bool png = false) {
    // The unique_ptr deleters release the surface and context even when `draw` or write_bitmap
    // throws. A new ARGB32 surface starts fully transparent.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
    draw(cr.get(), width, height);
    artwork::write_bitmap(file, surface.get());
    if (png) {
        // The PNG goes beside the bitmap with only the extension replaced, so out/1a.bmp becomes
        // out/1a.png.
        const std::string png_file = std::filesystem::path(file).replace_extension(".png").string();
        if (cairo_surface_write_to_png(surface.get(), png_file.c_str()) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error("cannot write " + png_file);
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Plain mode is checked first, so any five-argument call whose first argument is "plain"
        // never reaches the gauge path.
        if (argc == 5 && std::string(argv[1]) == "plain") {
            draw_to_file(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), [](cairo_t* cr, int, int) {
                cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
                cairo_paint(cr);
            });
            return 0;
        }
        // The --png flag is accepted only as the third argument; any other four-argument form
        // prints the usage.
        const bool png = argc == 4 && std::string(argv[3]) == "--png";
        if (argc != 3 && !png) return usage();
        const std::string gauge = argv[1];
        const std::filesystem::path out = argv[2];
        // Only the first recipe for the gauge is drawn. The output folder is created only once a
        // match is found, so an unknown gauge leaves no folder behind.
        for (const auto& recipe : artwork::registry()) {
            if (recipe.gauge != gauge) continue;
            std::filesystem::create_directories(out);
            for (const auto& picture : recipe.pictures) {
                char name[32];
                // The id is written in lowercase hex, so id 26 becomes "1a.bmp".
                std::snprintf(name, sizeof name, "%x.bmp", picture.id);
                draw_to_file((out / name).string(), picture.width, picture.height, picture.draw, png);
            }
            return 0;
        }
        std::fprintf(stderr, "artwork: no recipe for gauge '%s'\n", gauge.c_str());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "artwork: %s\n", error.what());
        return 1;
    }
}

/*
 * Loads the optional panel background and paints a panel. The panel is painted grey first, then
 * the background is painted at its top-left corner, then each placed gauge's rendered surface is
 * painted at its place. load_background prefers embedded PNG bytes over a file path, and it checks
 * that the picture fits the panel before returning it.
 */
#include "panel_background.h"

#include <cstring>

#include "scenario.h"

namespace bench {

host::SurfacePtr load_background(const Layout& layout) {
    // With neither set it returns null, and paint_panel then paints only the grey.
    if (layout.background.empty() && layout.background_png.empty()) return nullptr;
    host::SurfacePtr picture;
    std::string field;
    if (!layout.background_png.empty()) {
        struct Reading {
            const std::string& bytes;
            size_t at = 0;
        } reading{layout.background_png};
        picture.reset(cairo_image_surface_create_from_png_stream(
            [](void* closure, unsigned char* data, unsigned int length) {
                auto& from = *static_cast<Reading*>(closure);
                // Cairo asks for exact lengths. When fewer bytes are left than asked, the read
                // fails, and that shows up as the surface status checked below. The variable at
                // never passes size, so the subtraction cannot wrap.
                if (from.bytes.size() - from.at < length) return CAIRO_STATUS_READ_ERROR;
                std::memcpy(data, from.bytes.data() + from.at, length);
                from.at += length;
                return CAIRO_STATUS_SUCCESS;
            },
            &reading));
        field = layout.file.string() + ": background_png: ";
    } else {
        picture.reset(cairo_image_surface_create_from_png(layout.background.c_str()));
        field = layout.file.string() + ": background: '" + layout.background.filename().string() + "': ";
    }
    // Cairo returns an error surface, not null, on failure, so the status is what tells success.
    if (cairo_surface_status(picture.get()) != CAIRO_STATUS_SUCCESS)
        throw InputError(field + "not a PNG picture (" + cairo_status_to_string(cairo_surface_status(picture.get())) + ")");
    const int width = cairo_image_surface_get_width(picture.get()), height = cairo_image_surface_get_height(picture.get());
    // A picture larger in either dimension is refused. A smaller one is allowed, and the grey
    // shows around it.
    if (width > layout.width || height > layout.height)
        throw InputError(field + std::to_string(width) + " x " + std::to_string(height) + " pixels, larger than the " +
                         std::to_string(layout.width) + " x " + std::to_string(layout.height) + " panel");
    return picture;
}

void paint_panel(cairo_t* cr, cairo_surface_t* background) {
    cairo_set_source_rgb(cr, panel_grey[0], panel_grey[1], panel_grey[2]);
    cairo_paint(cr);
    if (!background) return;
    cairo_set_source_surface(cr, background, 0, 0);
    cairo_paint(cr);
}

void paint_whole_panel(cairo_t* cr, const Layout& layout, cairo_surface_t* background,
                       const std::map<std::string, host::Gauge*>& gauges, const host::Renderer& renderer) {
    paint_panel(cr, background);
    // Gauges are painted in layout order, so later ones cover earlier ones. Ids missing from the
    // map, gauges that are not installed and gauges with no surface are skipped.
    for (const PlacedGauge& placed : layout.gauges) {
        const auto found = gauges.find(placed.id);
        if (found == gauges.end() || !found->second->installed()) continue;
        cairo_surface_t* picture = renderer.surface(*found->second);
        if (!picture) continue;
        cairo_set_source_surface(cr, picture, placed.x, placed.y);
        cairo_paint(cr);
    }
}

}  // namespace bench

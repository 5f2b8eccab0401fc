// The panel's own picture, named by the layout's "background": drawn under the gauges wherever
// the panel is composed (run frames and animation, the live page), so the see-through parts
// of a gauge show what the panel author put behind it.
#pragma once

#include <cairo.h>

#include <map>
#include <string>

#include "layout.h"
#include "render.h"

namespace bench {

// The panel grey under everything, where the background leaves the panel bare.
constexpr double panel_grey[3] = {0.16, 0.18, 0.20};

// The layout's background picture, or null when it names none. Throws InputError (naming the
// layout and the field) when the file is not a PNG or is larger than the panel.
host::SurfacePtr load_background(const Layout& layout);

// Paints the bare panel: the grey, then the background (if any) at the panel's top-left corner.
void paint_panel(cairo_t* cr, cairo_surface_t* background);

// Paints the panel as it shows now: the bare panel, then, in layout order, the last picture
// of every installed gauge (`gauges` by placement id) where the layout places it.
void paint_whole_panel(cairo_t* cr, const Layout& layout, cairo_surface_t* background,
                       const std::map<std::string, host::Gauge*>& gauges, const host::Renderer& renderer);

}  // namespace bench

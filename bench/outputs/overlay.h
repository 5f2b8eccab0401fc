// Where a placed gauge takes clicks and where its elements sit, as boxes in gauge
// coordinates, and a picture of them drawn over the gauge: what a panel author needs to aim
// a click.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "host.h"

namespace bench {

// One entry of a gauge's mouse list: a parent box (which only moves its children) or a
// child area that takes clicks.
struct MouseArea {
    int number = 0;  // children 1, 2 ... in list order (parents 0)
    bool parent = false;
    int depth = 0;  // parents enclosing it
    int32_t x = 0, y = 0, width = 0, height = 0;  // gauge coordinates
    const MouseRect* rect = nullptr;
};

// The mouse list the gauge installed, with nested boxes resolved (empty without one).
std::vector<MouseArea> mouse_areas(const host::Gauge& gauge);

// Where an element is drawn at rest: statics, icons, sliders and moving images their
// picture's box at the element's position, strings their text box, needles an empty box at
// the pivot (they turn about it).
struct ElementBox {
    int index = 0;  // depth-first position in the tree
    uint32_t kind = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Every element but the root (which is the whole gauge).
std::vector<ElementBox> element_boxes(const host::Gauge& gauge);

// Draws the element boxes (thin, cyan), the parent boxes (dashed, magenta) and the child
// areas (yellow, numbered as in mouse_areas) over `cr`, whose origin is the gauge's top-left
// corner. Draws nothing for a gauge that is not installed.
void draw_areas(cairo_t* cr, const host::Gauge& gauge);

}  // namespace bench

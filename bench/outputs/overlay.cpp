/*
 * Turns a gauge's mouse list and element tree into boxes in gauge coordinates and draws them over
 * the gauge. mouse_areas walks the flat mouse list and resolves nested parent boxes through a
 * stack of origins. element_boxes takes each element's position and its size from its string box
 * or bitmap. draw_areas draws element boxes first, then dashed parent boxes, then filled, numbered
 * child areas, inside one cairo save and restore, so the caller's source, line width, dash and
 * font come back unchanged.
 */
#include "overlay.h"

#include <string>

namespace bench {

std::vector<MouseArea> mouse_areas(const host::Gauge& gauge) {
    std::vector<MouseArea> areas;
    const MouseRect* list = gauge.mouse_list();
    if (!list) return areas;
    // Nested parents move their children; the stack keeps the enclosing origins.
    std::vector<MouseArea> parents;
    int children = 0;
    // The list is read until an entry of type mouse_end. Entries of any type other than parent,
    // close or child are skipped.
    for (const MouseRect* rect = list; rect->rect_type != mouse_end; ++rect) {
        // The top of the stack already holds its own resolved position, so offsets add up. For
        // example, a parent at 10,20 holding a parent at 5,5 holding a child at 1,1 puts the child
        // at 16,26.
        const int32_t origin_x = parents.empty() ? 0 : parents.back().x;
        const int32_t origin_y = parents.empty() ? 0 : parents.back().y;
        MouseArea area{.number = 0,
                       .parent = rect->rect_type == mouse_parent,
                       .depth = int(parents.size()),
                       .x = origin_x + rect->box_x,
                       .y = origin_y + rect->box_y,
                       .width = rect->box_width,
                       .height = rect->box_height,
                       .rect = rect};
        switch (rect->rect_type) {
        case mouse_parent:
            areas.push_back(area);
            parents.push_back(area);
            break;
        case mouse_close:
            // A close with no open parent is ignored. Close entries never appear in the result.
            if (!parents.empty()) parents.pop_back();
            break;
        case mouse_child:
            // Children are numbered across the whole list, whatever their nesting, so the numbers
            // match the order of clicks in the list.
            area.number = ++children;
            areas.push_back(area);
            break;
        default:
            break;
        }
    }
    return areas;
}

std::vector<ElementBox> element_boxes(const host::Gauge& gauge) {
    std::vector<ElementBox> boxes;
    for (const auto& node : gauge.elements()) {
        // Index 0 is the root, which is skipped.
        if (node->index == 0) continue;
        const ElementHeader& element = *node->element;
        ElementBox box{.index = node->index, .kind = element.kind, .x = element.position_x, .y = element.position_y};
        // Needles, and elements without a bitmap, keep a width and height of 0.
        if (element.kind == kind_string) {
            const auto& string = reinterpret_cast<const ElementString&>(element);
            box.width = string.box_width;
            box.height = string.box_height;
        } else if (element.kind != kind_needle && node->bitmap) {
            box.width = node->bitmap->width;
            box.height = node->bitmap->height;
        }
        boxes.push_back(box);
    }
    return boxes;
}

namespace {

void outline(cairo_t* cr, double x, double y, double width, double height) {
    // The half-pixel offset puts a 1-pixel line on pixel centres, and shrinking by 1 keeps it
    // inside the box. For example, x 10 and width 20 stroke pixels 10 to 29. Sizes of 1 or less
    // give zero.
    cairo_rectangle(cr, x + 0.5, y + 0.5, width > 1 ? width - 1 : 0, height > 1 ? height - 1 : 0);
}

void draw_elements(cairo_t* cr, const host::Gauge& gauge) {
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 0, 0.9, 1, 0.8);
    for (const ElementBox& box : element_boxes(gauge)) {
        if (box.kind == kind_needle) {
            // The pivot: a small cross.
            cairo_move_to(cr, box.x - 3, box.y + 0.5);
            // Each arm runs from pixel x-3 to x+3 through the pivot's pixel.
            cairo_line_to(cr, box.x + 4, box.y + 0.5);
            cairo_move_to(cr, box.x + 0.5, box.y - 3);
            cairo_line_to(cr, box.x + 0.5, box.y + 4);
        } else if (box.width > 0 && box.height > 0) {
            outline(cr, box.x, box.y, box.width, box.height);
        }
    }
    // One stroke draws every path gathered above, all in cyan.
    cairo_stroke(cr);
}

void draw_mouse(cairo_t* cr, const host::Gauge& gauge) {
    const std::vector<MouseArea> areas = mouse_areas(gauge);
    const double dash[] = {4, 3};
    cairo_set_line_width(cr, 1);
    for (const MouseArea& area : areas) {
        if (!area.parent) continue;
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_source_rgba(cr, 1, 0.2, 1, 0.9);
        outline(cr, area.x, area.y, area.width, area.height);
        cairo_stroke(cr);
    }
    // The dash is cleared so that the child outlines are solid.
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 10);
    for (const MouseArea& area : areas) {
        if (area.parent) continue;
        cairo_set_source_rgba(cr, 1, 0.85, 0, 0.25);
        cairo_rectangle(cr, area.x, area.y, area.width, area.height);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 1, 0.85, 0, 1);
        outline(cr, area.x, area.y, area.width, area.height);
        cairo_stroke(cr);
        // The number, on a dark patch so it reads on any artwork.
        const std::string label = std::to_string(area.number);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, label.c_str(), &extents);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
        // The patch is as wide as the label's advance plus 3, and 12 pixels high to hold the
        // 10-point text.
        cairo_rectangle(cr, area.x + 1, area.y + 1, extents.x_advance + 3, 12);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 0.85, 0);
        cairo_move_to(cr, area.x + 2.5, area.y + 10.5);
        cairo_show_text(cr, label.c_str());
    }
}

}  // namespace

void draw_areas(cairo_t* cr, const host::Gauge& gauge) {
    if (!gauge.installed()) return;
    cairo_save(cr);
    draw_elements(cr, gauge);
    draw_mouse(cr, gauge);
    cairo_restore(cr);
}

}  // namespace bench

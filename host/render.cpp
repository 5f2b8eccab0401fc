// The host's drawing of element trees: what plot_elements shows.
//
// Coordinates are the root image's pixels, x right and y down. The tree is drawn depth
// first, every element over its parent, children in array order; a hidden element and all
// that hangs under it are skipped. Values are those of the last update_elements; drawing
// never calls into the module.
//
// The host's choices, kept consistent with the artwork (docs/drawing.md says the same):
//
// - Bitmaps become ARGB32 surfaces once per bitmap and use. With image_see_through set,
//   pure black (0, 0, 0) is transparent; near-black such as (1, 1, 1) stays opaque.
// - Statics are drawn with their top-left corner at their position.
// - Needles: the picture's offset point (its pivot) is placed on the element's position and
//   the picture is turned about it. With a table, the picture's +x axis points from the
//   position toward the table point whose value equals the value; between two neighbouring
//   points the direction turns from one to the other in proportion to the value, the shorter
//   way round; below the first or above the last value it stays at that end. Without a
//   table the value is the turn itself, in degrees, clockwise on the screen, the picture
//   unturned at 0 (a bank pointer drawn upright reads wings level; half a degree per click
//   suits the full-dial needle's knob).
// - Icons show picture n = the value (whole numbers), bitmap_id + 3n in version 610 and
//   bitmap_id + n in version 800; a negative value shows none, a value at or above
//   state_count the last picture.
// - Sliders are drawn at their position moved by value x scale pixels on each axis, rounded
//   to whole pixels.
// - Moving images: the window mask (bitmap_id + 3) sits at the element's position. Each
//   axis's value, held within its minimum and maximum, slides the picture across the window
//   in proportion: at the minimum the picture's left (top) edge meets the window's, at the
//   maximum its right (bottom) edge does. The picture is seen only through the window.
// - Sprites: the window mask (bitmap_id + 3) sits at the element's position, and at zero
//   values the picture lies exactly under it. The x and y values times their scales move the
//   picture in its own frame (x right, y down: a positive pitch moves the horizon down); the
//   rotation value times its scale turns it, in degrees counter-clockwise on the screen,
//   about the window point given by sprite_factor_x and sprite_factor_y as fractions of the
//   window (0.5, 0.5: its centre). So a sphere with rotation scale -1 and a bank pointer
//   without a table, fed the same bank, turn the same way. sprite_point and the sprite's
//   offset words are handed over and not used.
// - Masks: pure black hides what is behind the window, near-black (every channel at most
//   0x10) lets the picture be seen, and brighter pixels (scale marks) are drawn over it.
// - Strings: the text buffer is drawn in its box at the element's position, with the
//   record's colours (0x00BBGGRR) and the Windows centring flags; the box is filled with the
//   back colour unless the string is see-through and that colour is pure black. The face is
//   matched through fontconfig ("Arial" -> Liberation Sans, "Century Gothic" -> URW Gothic)
//   at the size whose line fills the box height, smaller where text_length digits would not
//   fit its width. The highlight colour is not used.
// - Lit pictures, failures and the other flag bits do not change the drawing.
//
// Per frame nothing is allocated once warm: each element keeps its converted pictures,
// masks, font and glyph buffers, prepared on first use and again only when the element
// changes.
#include "render.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "render_internal.h"

namespace host {
namespace {

constexpr double degrees = std::numbers::pi / 180.0;

double direction_to(const ElementHeader& from, const NonlinearityPoint& point) {
    return std::atan2(double(point.y) - from.position_y, double(point.x) - from.position_x);
}

// The signed turn from angle a to angle b the shorter way round, in (-pi, pi].
double shorter_turn(double a, double b) { return std::remainder(b - a, 2 * std::numbers::pi); }

// An icon's picture count and the id step between its pictures.
uint32_t icon_state_count(const ElementHeader& element, uint32_t version) {
    return version == header_version_800 ? reinterpret_cast<const ElementIcon800&>(element).state_count
                                         : reinterpret_cast<const ElementIcon&>(element).state_count;
}

// Fraction of an axis's travel at `value`, held within [minimum, maximum].
double travel_fraction(double value, double minimum, double maximum) {
    if (!(maximum > minimum) || std::isnan(value)) return 0.0;
    return std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0);
}

double whole(double pixels) { return std::isfinite(pixels) ? std::round(pixels) : 0.0; }

// Uses `pattern` as the source, its pixels laid out in the current user space.
void set_picture(cairo_t* cr, cairo_pattern_t* pattern, cairo_filter_t filter) {
    cairo_pattern_set_filter(pattern, filter);
    cairo_set_source(cr, pattern);
}

}  // namespace

double needle_turn(const ElementNeedle& needle, double value) {
    const uint32_t count = needle.points ? needle.point_count : 0;
    if (count == 0) return std::isfinite(value) ? value * degrees : 0.0;
    const NonlinearityPoint* points = needle.points;
    if (count == 1 || !(value > points[0].value)) return direction_to(needle.header, points[0]);
    for (uint32_t i = 0; i + 1 < count; ++i) {
        const NonlinearityPoint& low = points[i];
        const NonlinearityPoint& high = points[i + 1];
        if (value >= high.value) continue;
        const double span = high.value - low.value;
        const double t = span > 0 ? (value - low.value) / span : 1.0;
        const double from = direction_to(needle.header, low);
        return from + t * shorter_turn(from, direction_to(needle.header, high));
    }
    return direction_to(needle.header, points[count - 1]);
}

int icon_picture(double value, uint32_t state_count) {
    if (!(value >= 0.0)) return -1;  // negative or not a number: none
    const uint32_t count = std::max<uint32_t>(state_count, 1);
    if (value >= double(count)) return int(count - 1);
    return int(value);
}

// ---- TreePainter ----

TreePainter::TreePainter() : fonts_(std::make_unique<Fonts>()) {}

TreePainter::~TreePainter() {
    nodes_.clear();  // string fonts before their faces
    for (auto& [key, pattern] : patterns_) cairo_pattern_destroy(pattern);
}

cairo_pattern_t* TreePainter::pattern(const BitmapSet& bitmaps, uint32_t id, Conversion conversion) {
    const auto key = std::make_pair(id, conversion);
    if (const auto known = patterns_.find(key); known != patterns_.end()) return known->second;
    const auto found = bitmaps.find(id);
    cairo_pattern_t* made = nullptr;
    if (found != bitmaps.end() && found->second.width > 0 && found->second.height > 0) {
        SurfacePtr surface = convert_bitmap(found->second, conversion);
        made = cairo_pattern_create_for_surface(surface.get());  // holds its own reference
    }
    patterns_.emplace(key, made);
    return made;
}

TreePainter::NodeCache& TreePainter::prepare(const ElementNode& node, const BitmapSet& bitmaps, uint32_t version) {
    const size_t index = size_t(std::max(node.index, 0));
    if (nodes_.size() <= index) nodes_.resize(index + 1);
    auto& slot = nodes_[index];
    const ElementHeader& element = *node.element;
    const uint32_t see_through = element.image_flags & image_see_through;
    if (slot && slot->node == &node && slot->element == &element && slot->bitmap_id == element.bitmap_id &&
        slot->see_through == see_through && slot->version == version)
        return *slot;

    slot = std::make_unique<NodeCache>();
    NodeCache& cache = *slot;
    cache.node = &node;
    cache.element = &element;
    cache.bitmap_id = element.bitmap_id;
    cache.see_through = see_through;
    cache.version = version;
    const Conversion picture = see_through ? Conversion::see_through : Conversion::opaque;
    const auto size_of = [&](uint32_t id, int& width, int& height) {
        const auto found = bitmaps.find(id);
        width = found == bitmaps.end() ? 0 : found->second.width;
        height = found == bitmaps.end() ? 0 : found->second.height;
    };

    switch (element.kind) {
    case kind_string:
        prepare_string(cache.text, reinterpret_cast<const ElementString&>(element), *fonts_);
        break;
    case kind_icon: {
        const uint32_t step = version == header_version_800 ? 1 : 3;
        const uint32_t count = std::max<uint32_t>(icon_state_count(element, version), 1);
        for (uint32_t n = 0; n < count; ++n) cache.pictures.push_back(pattern(bitmaps, element.bitmap_id + step * n, picture));
        break;
    }
    case kind_moving_image:
    case kind_sprite:
        cache.pictures.push_back(pattern(bitmaps, element.bitmap_id, picture));
        cache.window = pattern(bitmaps, element.bitmap_id + 3, Conversion::window);
        cache.marks = pattern(bitmaps, element.bitmap_id + 3, Conversion::marks);
        size_of(element.bitmap_id + 3, cache.window_width, cache.window_height);
        break;
    default:
        if (element.bitmap_id != no_bitmap) cache.pictures.push_back(pattern(bitmaps, element.bitmap_id, picture));
        break;
    }
    size_of(element.bitmap_id, cache.picture_width, cache.picture_height);
    if (!cache.window) {  // no mask: the picture is its own window
        cache.window_width = cache.picture_width;
        cache.window_height = cache.picture_height;
    }
    return cache;
}

void TreePainter::paint(cairo_t* cr, const std::vector<std::unique_ptr<ElementNode>>& nodes, const BitmapSet& bitmaps,
                        uint32_t version) {
    if (nodes.empty()) return;
    cairo_get_matrix(cr, &base_);
    paint_tree(cr, *nodes.front(), bitmaps, version);
    cairo_set_matrix(cr, &base_);
}

void TreePainter::paint_tree(cairo_t* cr, const ElementNode& node, const BitmapSet& bitmaps, uint32_t version) {
    if (node.hidden()) return;
    draw(cr, node, prepare(node, bitmaps, version));
    for (const ElementNode* child : node.children) paint_tree(cr, *child, bitmaps, version);
}

void TreePainter::paint_element(cairo_t* cr, const ElementNode& node, const BitmapSet& bitmaps, uint32_t version) {
    cairo_get_matrix(cr, &base_);
    draw(cr, node, prepare(node, bitmaps, version));
    cairo_set_matrix(cr, &base_);
}

void TreePainter::draw(cairo_t* cr, const ElementNode& node, NodeCache& cache) {
    const ElementHeader& element = *node.element;
    const double x = element.position_x, y = element.position_y;
    cairo_set_matrix(cr, &base_);
    cairo_pattern_t* picture = cache.pictures.empty() ? nullptr : cache.pictures.front();

    switch (element.kind) {
    case kind_static:
        if (!picture) return;
        cairo_translate(cr, x, y);
        set_picture(cr, picture, CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        return;

    case kind_needle: {
        if (!picture) return;
        cairo_translate(cr, x, y);
        cairo_rotate(cr, needle_turn(reinterpret_cast<const ElementNeedle&>(element), node.values[0]));
        cairo_translate(cr, -element.offset_x, -element.offset_y);
        set_picture(cr, picture, CAIRO_FILTER_BILINEAR);
        cairo_paint(cr);
        return;
    }

    case kind_icon: {
        const int n = icon_picture(node.values[0], uint32_t(cache.pictures.size()));
        if (n < 0 || !cache.pictures[size_t(n)]) return;
        cairo_translate(cr, x, y);
        set_picture(cr, cache.pictures[size_t(n)], CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        return;
    }

    case kind_slider: {
        if (!picture) return;
        const auto& slider = reinterpret_cast<const ElementSlider&>(element);
        cairo_translate(cr, x + whole(node.values[0] * slider.x.scale), y + whole(node.values[1] * slider.y.scale));
        set_picture(cr, picture, CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        return;
    }

    case kind_moving_image: {
        if (!picture) return;
        const auto& moving = reinterpret_cast<const ElementMovingImage&>(element);
        const double dx = travel_fraction(node.values[0], moving.x.minimum, moving.x.maximum) *
                          (cache.window_width - cache.picture_width);
        const double dy = travel_fraction(node.values[1], moving.y.minimum, moving.y.maximum) *
                          (cache.window_height - cache.picture_height);
        cairo_translate(cr, x + whole(dx), y + whole(dy));
        set_picture(cr, picture, CAIRO_FILTER_NEAREST);
        break;  // seen through the window below
    }

    case kind_sprite: {
        if (!picture) return;
        const auto& sprite = reinterpret_cast<const ElementSprite&>(element);
        const double centre_x = x + double(sprite.sprite_factor_x) * cache.window_width;
        const double centre_y = y + double(sprite.sprite_factor_y) * cache.window_height;
        const double turn = node.values[2] * sprite.rotation.scale;
        const double dx = node.values[0] * sprite.x.scale, dy = node.values[1] * sprite.y.scale;
        cairo_translate(cr, centre_x, centre_y);
        cairo_rotate(cr, std::isfinite(turn) ? -turn * degrees : 0.0);  // counter-clockwise
        cairo_translate(cr, x - centre_x + (std::isfinite(dx) ? dx : 0.0), y - centre_y + (std::isfinite(dy) ? dy : 0.0));
        set_picture(cr, picture, CAIRO_FILTER_BILINEAR);
        break;  // seen through the window below
    }

    case kind_string:
        draw_string(cr, node, reinterpret_cast<const ElementString&>(element), cache.text);
        return;

    default:
        return;
    }

    // Moving image and sprite: the source is set; the window bounds it, the marks go over it.
    cairo_set_matrix(cr, &base_);
    cairo_translate(cr, x, y);
    if (cache.window) {
        cairo_pattern_set_filter(cache.window, CAIRO_FILTER_NEAREST);
        cairo_mask(cr, cache.window);
    } else {
        cairo_paint(cr);
    }
    if (cache.marks) {
        set_picture(cr, cache.marks, CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
    }
}

// ---- Renderer ----

struct Renderer::Picture {
    SurfacePtr surface;
    cairo_t* cr = nullptr;
    TreePainter painter;
    ~Picture() {
        if (cr) cairo_destroy(cr);
    }
};

Renderer::Renderer(Panel& panel) : panel_(panel) {
    panel_.on_plot([this](Gauge& gauge) { draw(gauge); });
}

Renderer::~Renderer() { panel_.on_plot(nullptr); }

void Renderer::draw(const Gauge& gauge) {
    const int width = std::max(gauge.width(), 1), height = std::max(gauge.height(), 1);
    auto& picture = pictures_[&gauge];
    if (!picture || cairo_image_surface_get_width(picture->surface.get()) != width ||
        cairo_image_surface_get_height(picture->surface.get()) != height) {
        picture = std::make_unique<Picture>();
        picture->surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
        picture->cr = cairo_create(picture->surface.get());
    }
    cairo_t* cr = picture->cr;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    picture->painter.paint(cr, gauge.elements(), gauge.bitmaps(), gauge.version());
    cairo_surface_flush(picture->surface.get());
}

cairo_surface_t* Renderer::surface(const Gauge& gauge) const {
    const auto found = pictures_.find(&gauge);
    return found == pictures_.end() ? nullptr : found->second->surface.get();
}

void Renderer::forget(const Gauge& gauge) { pictures_.erase(&gauge); }

}  // namespace host

// The host's drawing of element trees: what plot_elements shows. The rules it keeps, which the
// artwork relies on (tree order, see-through, needles, icons, sliders, moving images, sprites,
// masks, strings, values that are not finite numbers), and how it draws without allocating once
// warm are written down once, in docs/drawing.md. One file: each element kind's drawing and
// the damage it makes are one job, which the painter's incremental redraw must see whole.
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// A placement of a picture on the target: picture pixels to target pixels.
using Placement = pixman_f_transform;

Placement translation(double x, double y) {
    Placement place;
    pixman_f_transform_init_translate(&place, x, y);
    return place;
}

// Translate by (x, y), then turn by `radians` clockwise on the screen about (x, y), with the
// picture's (offset_x, offset_y) as the point placed there.
Placement turned_about(double x, double y, double radians, double offset_x, double offset_y) {
    Placement place, step;
    pixman_f_transform_init_translate(&place, -offset_x, -offset_y);
    pixman_f_transform_init_rotate(&step, std::cos(radians), std::sin(radians));
    pixman_f_transform_multiply(&place, &step, &place);
    pixman_f_transform_init_translate(&step, x, y);
    pixman_f_transform_multiply(&place, &step, &place);
    return place;
}

bool whole_translation(const Placement& place) {
    const auto& m = place.m;
    return m[0][0] == 1 && m[1][1] == 1 && m[0][1] == 0 && m[1][0] == 0 && m[0][2] == std::floor(m[0][2]) &&
           m[1][2] == std::floor(m[1][2]) && m[2][0] == 0 && m[2][1] == 0 && m[2][2] == 1;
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

TreePainter::Picture::Picture(SurfacePtr converted) : surface(std::move(converted)) {
    cairo_surface_flush(surface.get());
    width = cairo_image_surface_get_width(surface.get());
    height = cairo_image_surface_get_height(surface.get());
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface.get()));
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (!data) return;
    plain = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, data, stride);
    turned = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, data, stride);
    if (turned) pixman_image_set_filter(turned, PIXMAN_FILTER_BILINEAR, nullptr, 0);
}

TreePainter::Picture::~Picture() {
    if (plain) pixman_image_unref(plain);
    if (turned) pixman_image_unref(turned);
    if (alpha) pixman_image_unref(alpha);
}

void TreePainter::Picture::make_alpha() {
    const auto* data = reinterpret_cast<const uint8_t*>(cairo_image_surface_get_data(surface.get()));
    const int stride = cairo_image_surface_get_stride(surface.get());
    const int alpha_stride = (width + 3) & ~3;  // pixman rows are whole 32-bit words
    if (!data || width <= 0 || height <= 0) return;
    alpha_bytes.assign(size_t(alpha_stride) * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < width; ++x) alpha_bytes[size_t(y) * size_t(alpha_stride) + size_t(x)] = uint8_t(row[x] >> 24);
    }
    alpha = pixman_image_create_bits(PIXMAN_a8, width, height, reinterpret_cast<uint32_t*>(alpha_bytes.data()), alpha_stride);
    // A see-through picture without a see-through pixel (a face drawn in near-black) is
    // copied like an opaque one: blending it leaves exactly its pixels.
    opaque = true;
    for (int y = 0; y < height && opaque; ++y) {
        const uint8_t* row = alpha_bytes.data() + size_t(y) * size_t(alpha_stride);
        opaque = std::all_of(row, row + width, [](uint8_t value) { return value == 255; });
    }
    full = full_runs(alpha_bytes.data(), width, height, size_t(alpha_stride));
    constexpr int band_rows = 8;
    for (int top = 0; top < height; top += band_rows) {
        Band band{width, top, 0, std::min(height, top + band_rows)};
        for (int y = band.y0; y < band.y1; ++y)
            for (int x = 0; x < width; ++x)
                if (alpha_bytes[size_t(y) * size_t(alpha_stride) + size_t(x)] != 0) {
                    band.x0 = std::min(band.x0, x);
                    band.x1 = std::max(band.x1, x + 1);
                }
        if (band.x0 < band.x1) bands.push_back(band);
        shows.add({band.x0, band.y0, band.x1, band.y1});
    }
}

void TreePainter::Picture::make_plain_reach() {
    const auto* pixels = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface.get()));
    if (plain_reach || !pixels) return;
    const size_t stride = size_t(cairo_image_surface_get_stride(surface.get())) / 4;
    plain_reach = std::make_unique<PlainReach>(host::plain_reach(pixels, width, height, stride));
}

TreePainter::TreePainter() : fonts_(std::make_unique<Fonts>()), target_(std::make_unique<Target>()) {}

TreePainter::~TreePainter() {
    nodes_.clear();  // string fonts before their faces
}

const TreePainter::Picture* TreePainter::picture(const BitmapSet& bitmaps, uint32_t id, Conversion conversion) {
    const auto key = std::make_pair(id, conversion);
    if (const auto known = pictures_.find(key); known != pictures_.end()) return known->second.get();
    const auto found = bitmaps.find(id);
    std::shared_ptr<Picture> made = found != bitmaps.end() ? converted_picture(found->second, conversion) : nullptr;
    return pictures_.emplace(key, std::move(made)).first->second.get();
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
    const Conversion plain = see_through ? Conversion::see_through : Conversion::opaque;

    switch (element.kind) {
    case kind_string:
        prepare_string(cache.text, reinterpret_cast<const ElementString&>(element), *fonts_);
        break;
    case kind_icon: {
        const uint32_t step = version == header_version_800 ? 1 : 3;
        const uint32_t count = std::max<uint32_t>(icon_state_count(element, version), 1);
        for (uint32_t n = 0; n < count; ++n) cache.pictures.push_back(picture(bitmaps, element.bitmap_id + step * n, plain));
        break;
    }
    case kind_moving_image:
    case kind_sprite:
        cache.pictures.push_back(picture(bitmaps, element.bitmap_id, plain));
        // A sprite's picture is drawn turned: it keeps where it is plain.
        if (element.kind == kind_sprite && cache.pictures.front())
            pictures_.find({element.bitmap_id, plain})->second->make_plain_reach();
        cache.window = picture(bitmaps, element.bitmap_id + 3, Conversion::window);
        cache.marks = picture(bitmaps, element.bitmap_id + 3, Conversion::marks);
        break;
    default:
        if (element.bitmap_id != no_bitmap) cache.pictures.push_back(picture(bitmaps, element.bitmap_id, plain));
        break;
    }
    const Picture* first = cache.pictures.empty() ? nullptr : cache.pictures.front();
    cache.picture_width = first ? first->width : 0;
    cache.picture_height = first ? first->height : 0;
    // Without a mask the picture is its own window.
    cache.window_width = cache.window ? cache.window->width : cache.picture_width;
    cache.window_height = cache.window ? cache.window->height : cache.picture_height;
    return cache;
}

// Takes `cr`'s target for pixman; false when it is not an ARGB32 image surface.
bool TreePainter::begin(cairo_t* cr) {
    cairo_surface_t* surface = cairo_get_target(cr);
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return false;
    cairo_surface_flush(surface);
    Target& target = *target_;
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (!data) return false;
    if (!target.image || target.data != data || target.width != width || target.height != height ||
        target.stride != stride) {
        if (target.image) pixman_image_unref(target.image);
        target.image = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, reinterpret_cast<uint32_t*>(data), stride);
        target.data = data;
        target.width = width;
        target.height = height;
        target.stride = stride;
    }
    target.surface = surface;
    target.clip = {0, 0, width, height};
    target.measuring = false;
    cairo_matrix_t base;
    cairo_get_matrix(cr, &base);
    target.offset_x = int(std::lround(base.x0));
    target.offset_y = int(std::lround(base.y0));
    return target.image != nullptr;
}

void TreePainter::end() { cairo_surface_mark_dirty(target_->surface); }

void TreePainter::paint(cairo_t* cr, const std::vector<std::unique_ptr<ElementNode>>& nodes, const BitmapSet& bitmaps,
                        uint32_t version) {
    shown_on_ = nullptr;
    if (nodes.empty() || !begin(cr)) return;
    shown_.resize(nodes.size());
    paint_tree(*nodes.front(), bitmaps, version);
    remember(nodes, version);
    shown_on_ = target_->data;
    end();
}

void TreePainter::paint_tree(const ElementNode& node, const BitmapSet& bitmaps, uint32_t version) {
    Target& target = *target_;
    target.reached = {};
    if (!node.hidden()) draw(node, prepare(node, bitmaps, version));
    if (size_t(node.index) < shown_.size()) shown_[size_t(node.index)].reached = target.reached;
    for (const ElementNode* child : node.children) paint_tree(*child, bitmaps, version);
}

void TreePainter::paint_element(cairo_t* cr, const ElementNode& node, const BitmapSet& bitmaps, uint32_t version) {
    shown_on_ = nullptr;  // the target no longer holds what the last paint left there
    if (!begin(cr)) return;
    draw(node, prepare(node, bitmaps, version));
    end();
}

namespace {

// Where a sprite's picture lies: moved in its own frame, then turned counter-clockwise about
// the window point.
Placement sprite_place(const ElementNode& node, int window_width, int window_height) {
    const ElementHeader& element = *node.element;
    const double x = element.position_x, y = element.position_y;
    const auto& sprite = reinterpret_cast<const ElementSprite&>(element);
    const double centre_x = x + double(sprite.sprite_factor_x) * window_width;
    const double centre_y = y + double(sprite.sprite_factor_y) * window_height;
    const double turn = node.values[2] * sprite.rotation.scale;
    const double dx = node.values[0] * sprite.x.scale, dy = node.values[1] * sprite.y.scale;
    return turned_about(centre_x, centre_y, std::isfinite(turn) ? -turn * degrees : 0.0,
                        centre_x - x - (std::isfinite(dx) ? dx : 0.0), centre_y - y - (std::isfinite(dy) ? dy : 0.0));
}

// Everything an element's drawing depends on besides its text and pictures: its kind,
// place, flags, the channel values it uses and the record words that turn them into pixels.
// Compared bit for bit, so a value that stays not-a-number counts as unchanged. A prepared
// sprite is known by the fixed-point transform pixman samples it through: a value that
// moves less than that can tell draws the same pixels.
void draw_inputs(const ElementNode& node, uint32_t version, const TreePainter::NodeCache* cache, int offset_x,
                 int offset_y, double (&inputs)[16]) {
    const ElementHeader& element = *node.element;
    size_t n = 0;
    auto put = [&](double value) { inputs[n++] = value; };
    auto put_address = [&](const void* address) {
        double bits = 0;
        static_assert(sizeof address <= sizeof bits);
        std::memcpy(&bits, &address, sizeof address);
        put(bits);
    };
    put(element.kind);
    put(element.bitmap_id);
    put(element.position_x);
    put(element.position_y);
    put(element.image_flags & image_see_through);
    switch (element.kind) {
    case kind_needle: {
        const auto& needle = reinterpret_cast<const ElementNeedle&>(element);
        put(node.values[0]);
        put(element.offset_x);
        put(element.offset_y);
        put_address(needle.points);
        put(needle.point_count);
        break;
    }
    case kind_icon:
        put(icon_picture(node.values[0], icon_state_count(element, version)));
        break;
    case kind_slider: {
        const auto& slider = reinterpret_cast<const ElementSlider&>(element);
        put(node.values[0]), put(node.values[1]), put(slider.x.scale), put(slider.y.scale);
        break;
    }
    case kind_moving_image: {
        const auto& moving = reinterpret_cast<const ElementMovingImage&>(element);
        put(node.values[0]), put(node.values[1]);
        put(moving.x.minimum), put(moving.x.maximum), put(moving.y.minimum), put(moving.y.maximum);
        break;
    }
    case kind_sprite: {
        const auto& sprite = reinterpret_cast<const ElementSprite&>(element);
        if (cache) {
            Placement place = sprite_place(node, cache->window_width, cache->window_height), back, shift;
            pixman_f_transform_init_translate(&shift, offset_x, offset_y);
            pixman_f_transform_multiply(&place, &shift, &place);
            pixman_transform fixed;
            if (pixman_f_transform_invert(&back, &place) && pixman_transform_from_pixman_f_transform(&fixed, &back)) {
                put(whole_translation(place));
                for (int row = 0; row < 2; ++row)
                    for (int column = 0; column < 3; ++column) put(fixed.matrix[row][column]);
                break;
            }
        }
        put(node.values[0]), put(node.values[1]), put(node.values[2]);
        put(sprite.x.scale), put(sprite.y.scale), put(sprite.rotation.scale);
        put(sprite.sprite_factor_x), put(sprite.sprite_factor_y);
        break;
    }
    case kind_string: {
        const auto& string = reinterpret_cast<const ElementString&>(element);
        put(string.text_colour), put(string.back_colour), put(string.text_format);
        break;
    }
    default:
        break;
    }
    while (n < std::size(inputs)) inputs[n++] = 0;
}

bool same_inputs(const double (&a)[16], const double (&b)[16]) { return std::memcmp(a, b, sizeof a) == 0; }

// The whole buffer is compared: conservative, and as cheap as finding its end.
bool same_text(const ElementNode& node, const std::vector<char>& shown) {
    return node.text.size() == shown.size() && (shown.empty() || std::memcmp(node.text.data(), shown.data(), shown.size()) == 0);
}

}  // namespace

// What each element showed, kept after a paint so that the next frame can tell what changed
// (the boxes they reached are kept by paint_tree as it draws).
void TreePainter::remember(const std::vector<std::unique_ptr<ElementNode>>& nodes, uint32_t version) {
    for (size_t i = 0; i < nodes.size() && i < shown_.size(); ++i) {
        const ElementNode& node = *nodes[i];
        Shown& shown = shown_[i];
        shown.node = &node;
        shown.element = node.element;
        shown.drawn = !node.hidden();
        const NodeCache* cache = i < nodes_.size() && nodes_[i] && nodes_[i]->node == &node ? nodes_[i].get() : nullptr;
        draw_inputs(node, version, shown.drawn ? cache : nullptr, target_->offset_x, target_->offset_y, shown.inputs);
        shown.text.assign(node.text.begin(), node.text.end());
    }
}

namespace {

// Whether `node` is a static whose picture covers every pixel of `box` (a gauge's face):
// over a cleared box, blending it leaves exactly its pixels (see-through ones are 0, as
// cleared), so the box need not be cleared and the picture is copied instead.
bool copies_over(const ElementNode& node, const TreePainter::NodeCache& cache, const TreePainter::Target& target,
                 const PixelBox& box) {
    if (node.hidden() || node.element->kind != kind_static || cache.pictures.empty() || !cache.pictures.front())
        return false;
    const TreePainter::Picture& picture = *cache.pictures.front();
    const long x = long(node.element->position_x) + target.offset_x, y = long(node.element->position_y) + target.offset_y;
    return x <= box.x0 && y <= box.y0 && x + picture.width >= box.x1 && y + picture.height >= box.y1;
}

}  // namespace

bool TreePainter::repaint(cairo_t* cr, const std::vector<std::unique_ptr<ElementNode>>& nodes, const BitmapSet& bitmaps,
                          uint32_t version, bool& drew) {
    drew = false;
    if (nodes.empty() || shown_on_ == nullptr || shown_.size() != nodes.size() || !begin(cr) ||
        shown_on_ != target_->data)
        return false;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (shown_[i].node != nodes[i].get() || shown_[i].element != nodes[i]->element || nodes[i]->index != int(i))
            return false;

    // The box to draw again: where each changed element was, and where it is now.
    Target& target = *target_;
    const PixelBox whole = target.clip;
    PixelBox dirty;
    double inputs[16];
    for (size_t i = 0; i < nodes.size(); ++i) {
        const ElementNode& node = *nodes[i];
        Shown& shown = shown_[i];
        const bool drawn = !node.hidden();
        if (!drawn && !shown.drawn) continue;
        draw_inputs(node, version, drawn ? &prepare(node, bitmaps, version) : nullptr, target.offset_x, target.offset_y,
                    inputs);
        if (drawn == shown.drawn && same_inputs(inputs, shown.inputs) && same_text(node, shown.text)) continue;
        dirty.add(shown.reached);
        if (drawn) {
            target.measuring = true;
            target.reached = {};
            draw(node, prepare(node, bitmaps, version));
            target.measuring = false;
            dirty.add(target.reached);
        }
        shown.drawn = drawn;
        std::memcpy(shown.inputs, inputs, sizeof inputs);
        shown.text.assign(node.text.begin(), node.text.end());
    }
    dirty = dirty.within(whole);
    if (dirty.empty()) return true;
    // Beyond about half the picture the boxes' overdraw costs more than clearing it all.
    if (dirty.area() > whole.area()) {
        shown_on_ = nullptr;
        return false;
    }

    const ElementNode& root = *nodes.front();
    target.copy_next = !root.hidden() && copies_over(root, prepare(root, bitmaps, version), target, dirty);
    if (!target.copy_next)
        for (int y = dirty.y0; y < dirty.y1; ++y)
            std::memset(target.data + size_t(y) * size_t(target.stride) + size_t(dirty.x0) * 4, 0,
                        size_t(dirty.x1 - dirty.x0) * 4);
    target.clip = dirty;
    paint_tree(*nodes.front(), bitmaps, version);
    target.copy_next = false;
    target.clip = whole;
    end();
    repainted_ = {dirty.x0, dirty.y0, dirty.x1 - dirty.x0, dirty.y1 - dirty.y0};
    drew = true;
    return true;
}

namespace {

// A padded, turned picture through its window's alpha, band by band, by the host's own
// compositing (the same pixels as pixman's, which has no fast path for it); `back` maps
// target pixels into the picture.
bool composite_turned_window(TreePainter::Target& target, const TreePainter::Picture& picture,
                             const pixman_transform& back, const TreePainter::Picture& window, int window_x, int window_y,
                             const PixelBox& box) {
    const auto* pixels = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(picture.surface.get()));
    if (!pixels) return false;
    const TurnedSource source{pixels, picture.width, picture.height,
                              size_t(cairo_image_surface_get_stride(picture.surface.get())) / 4,
                              picture.plain_reach.get()};
    const MaskView mask{window.alpha_bytes.data(), size_t((window.width + 3) & ~3), window_x, window_y, window.full.data()};
    auto* pixels_out = reinterpret_cast<uint32_t*>(target.data);
    for (const TreePainter::Picture::Band& band : window.bands) {
        const PixelBox part = PixelBox{window_x + band.x0, window_y + band.y0, window_x + band.x1, window_y + band.y1}.within(box);
        if (!part.empty() && !composite_turned_padded(pixels_out, size_t(target.stride) / 4, part, source, back, mask))
            return false;
    }
    return true;
}

// Composites `picture` placed by `place` over the target, seen only through `window` (at
// window_x, window_y) when there is one. Whole-pixel moves use the plain view; anything
// else the turned one, whose transform maps target pixels back into the picture.
// With `pad` the picture's edge pixels continue beyond it, so a window never shows past its
// edge (the sphere's sky stays sky at any pitch and bank).
void composite(TreePainter::Target& target, const TreePainter::Picture& picture, Placement place,
               const TreePainter::Picture* window = nullptr, int window_x = 0, int window_y = 0, bool pad = false) {
    const bool copy = target.copy_next;
    target.copy_next = false;
    Placement shift = translation(target.offset_x, target.offset_y);
    pixman_f_transform_multiply(&place, &shift, &place);
    window_x += target.offset_x;
    window_y += target.offset_y;

    // The target box the picture can reach: its window, or its turned corners' bounds.
    double left = window_x, top = window_y, right = left, bottom = top;
    if (window && window->alpha) {
        // Where the window's mask is 0 compositing leaves the target as it is.
        left += window->shows.x0, top += window->shows.y0;
        right = window_x + window->shows.x1, bottom = window_y + window->shows.y1;
    } else if (window) {
        right = left + window->width;
        bottom = top + window->height;
    } else {
        left = top = INFINITY;
        right = bottom = -INFINITY;
        for (const double corner_x : {0.0, double(picture.width)})
            for (const double corner_y : {0.0, double(picture.height)}) {
                pixman_f_vector point{{corner_x, corner_y, 1}};
                pixman_f_transform_point(&place, &point);
                left = std::min(left, point.v[0]);
                right = std::max(right, point.v[0]);
                top = std::min(top, point.v[1]);
                bottom = std::max(bottom, point.v[1]);
            }
    }
    // Held within the target as doubles first: a far-off or non-finite box has no int.
    if (!std::isfinite(left + right + top + bottom)) return;
    const auto within = [](double edge, int size) { return int(std::clamp(edge, 0.0, double(size))); };
    const PixelBox reach{within(std::floor(left), target.width), within(std::floor(top), target.height),
                         within(std::ceil(right), target.width), within(std::ceil(bottom), target.height)};
    target.reached.add(reach);
    if (target.measuring) return;
    const PixelBox box = reach.within(target.clip);
    if (box.empty()) return;

    pixman_image_t* mask = window ? (window->alpha ? window->alpha : window->plain) : nullptr;
    const pixman_repeat_t repeat = pad ? PIXMAN_REPEAT_PAD : PIXMAN_REPEAT_NONE;
    pixman_image_t* source = picture.plain;
    pixman_transform transform;
    int dx = 0, dy = 0;
    if (whole_translation(place)) {
        // A picture that misses the box is not drawn; one that reaches it lies within an
        // int's reach of the target. A padded picture covers the box wherever it lies, and
        // moving it further out than the box shows nothing new, so its place is held there.
        double tx = place.m[0][2], ty = place.m[1][2];
        if (pad) {
            tx = std::clamp(tx, double(box.x0 - picture.width), double(box.x1));
            ty = std::clamp(ty, double(box.y0 - picture.height), double(box.y1));
        } else if (tx >= box.x1 || tx + picture.width <= box.x0 || ty >= box.y1 || ty + picture.height <= box.y0) {
            return;
        }
        dx = int(tx), dy = int(ty);
    } else {
        Placement back;
        if (!pixman_f_transform_invert(&back, &place) || !pixman_transform_from_pixman_f_transform(&transform, &back))
            return;
        pixman_image_set_transform(picture.turned, &transform);
        source = picture.turned;
    }
    // Over an opaque picture, or any picture over a cleared box (`copy`), blending leaves
    // exactly the picture's pixels: copy them.
    const pixman_op_t op = (picture.opaque || copy) && !mask && source == picture.plain ? PIXMAN_OP_SRC : PIXMAN_OP_OVER;
    // Each pixel comes out the same however the box is cut, so a window is done band by band.
    auto put = [&](const PixelBox& part) {
        if (part.empty()) return;
        pixman_image_composite32(op, source, mask, target.image, part.x0 - dx, part.y0 - dy, part.x0 - window_x,
                                 part.y0 - window_y, part.x0, part.y0, part.x1 - part.x0, part.y1 - part.y0);
    };
    if (source == picture.turned && pad && mask && mask == window->alpha && op == PIXMAN_OP_OVER &&
        composite_turned_window(target, picture, transform, *window, window_x, window_y, box))
        return;
    pixman_image_set_repeat(source, repeat);
    if (window) {
        for (const TreePainter::Picture::Band& band : window->bands)
            put(PixelBox{window_x + band.x0, window_y + band.y0, window_x + band.x1, window_y + band.y1}.within(box));
    } else if (source == picture.plain && op == PIXMAN_OP_OVER && picture.alpha && !pad) {
        // Blending a transparent pixel over the target leaves it as it is: only the bands
        // where an unpadded picture shows anything are composited.
        for (const TreePainter::Picture::Band& band : picture.bands)
            put(PixelBox{dx + band.x0, dy + band.y0, dx + band.x1, dy + band.y1}.within(box));
    } else {
        put(box);
    }
    pixman_image_set_repeat(source, PIXMAN_REPEAT_NONE);
}

}  // namespace

void TreePainter::draw(const ElementNode& node, NodeCache& cache) {
    const ElementHeader& element = *node.element;
    Target& target = *target_;
    const double x = element.position_x, y = element.position_y;
    const Picture* picture = cache.pictures.empty() ? nullptr : cache.pictures.front();

    switch (element.kind) {
    case kind_static:
        if (picture) composite(target, *picture, translation(x, y));
        return;

    case kind_needle:
        if (picture)
            composite(target, *picture,
                      turned_about(x, y, needle_turn(reinterpret_cast<const ElementNeedle&>(element), node.values[0]),
                                   element.offset_x, element.offset_y));
        return;

    case kind_icon: {
        const int n = icon_picture(node.values[0], uint32_t(cache.pictures.size()));
        if (n >= 0 && cache.pictures[size_t(n)]) composite(target, *cache.pictures[size_t(n)], translation(x, y));
        return;
    }

    case kind_slider: {
        // A move that is not a finite number of pixels has nowhere to show the picture.
        const auto& slider = reinterpret_cast<const ElementSlider&>(element);
        const double dx = node.values[0] * slider.x.scale, dy = node.values[1] * slider.y.scale;
        if (picture && std::isfinite(dx) && std::isfinite(dy))
            composite(target, *picture, translation(x + std::round(dx), y + std::round(dy)));
        return;
    }

    case kind_moving_image: {
        if (!picture) return;
        const auto& moving = reinterpret_cast<const ElementMovingImage&>(element);
        const double dx = travel_fraction(node.values[0], moving.x.minimum, moving.x.maximum) *
                          (cache.window_width - cache.picture_width);
        const double dy = travel_fraction(node.values[1], moving.y.minimum, moving.y.maximum) *
                          (cache.window_height - cache.picture_height);
        composite(target, *picture, translation(x + whole(dx), y + whole(dy)), cache.window, int(x), int(y));
        if (cache.marks) composite(target, *cache.marks, translation(x, y));
        return;
    }

    case kind_sprite: {
        if (!picture) return;
        composite(target, *picture, sprite_place(node, cache.window_width, cache.window_height), cache.window, int(x),
                  int(y), true);
        if (cache.marks) composite(target, *cache.marks, translation(x, y));
        return;
    }

    case kind_string: {
        const auto& string = reinterpret_cast<const ElementString&>(element);
        if (!target.measuring) update_string_box(node, string, cache.text);
        if (cache.text.box) composite(target, *cache.text.box, translation(x, y));
        return;
    }

    default:
        return;
    }
}

// ---- Renderer ----

struct Renderer::Picture {
    SurfacePtr surface;
    cairo_t* cr = nullptr;
    uint64_t changes = 0;
    PictureBox last_change;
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
    } else if (bool drew = false;
               !full_redraw_ && picture->painter.repaint(picture->cr, gauge.elements(), gauge.bitmaps(), gauge.version(), drew)) {
        if (drew) {
            ++picture->changes;
            picture->last_change = picture->painter.repainted();
        }
        return;
    }
    ++picture->changes;
    picture->last_change = {0, 0, width, height};
    cairo_surface_t* surface = picture->surface.get();
    cairo_surface_flush(surface);
    if (unsigned char* data = cairo_image_surface_get_data(surface))
        std::memset(data, 0, size_t(cairo_image_surface_get_stride(surface)) * size_t(height));
    cairo_surface_mark_dirty(surface);
    picture->painter.paint(picture->cr, gauge.elements(), gauge.bitmaps(), gauge.version());
}

cairo_surface_t* Renderer::surface(const Gauge& gauge) const {
    const auto found = pictures_.find(&gauge);
    return found == pictures_.end() ? nullptr : found->second->surface.get();
}

uint64_t Renderer::changes(const Gauge& gauge) const {
    const auto found = pictures_.find(&gauge);
    return found == pictures_.end() ? 0 : found->second->changes;
}

PictureBox Renderer::last_change(const Gauge& gauge) const {
    const auto found = pictures_.find(&gauge);
    return found == pictures_.end() ? PictureBox{} : found->second->last_change;
}

void Renderer::forget(const Gauge& gauge) { pictures_.erase(&gauge); }

}  // namespace host

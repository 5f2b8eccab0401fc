/*
 * Pixel probes for the render tests. A Canvas owns a Cairo ARGB32 surface and its context, and
 * reads pixels back after flushing the surface. footprint collects the centres of pixels at least
 * half opaque, and needle_tip and bounds reduce such a footprint to a point or a box. make_bitmap
 * builds paletted bitmaps, and Tree and find build or search element nodes in the host's layout.
 */
#include "probes.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace probes {

// The context is made from surface_, which works because surface_ is declared, and so initialised,
// before cr_.
Canvas::Canvas(int width, int height)
    : width_(width), height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_)) {}

Canvas::~Canvas() {
    // The context is destroyed before the surface it draws on.
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

uint32_t Canvas::pixel(int x, int y) const {
    // Outside the canvas the pixel is 0, which opaque() reads as transparent.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    // The flush makes pending drawing visible in the data. The row offset is computed in size_t,
    // so stride times y cannot overflow int.
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[x];
}

std::vector<Point> Canvas::footprint() const {
    std::vector<Point> points;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            if (opaque(x, y)) points.push_back({x + 0.5, y + 0.5});
    return points;
}

void Canvas::clear() {
    // The CLEAR operator makes every pixel transparent. save and restore keep that operator from
    // affecting later drawing.
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

Point needle_tip(const std::vector<Point>& footprint, Point pivot) {
    const auto distance = [&](Point p) { return std::hypot(p.x - pivot.x, p.y - pivot.y); };
    double farthest = 0;
    for (Point p : footprint) farthest = std::max(farthest, distance(p));
    Point sum;
    int count = 0;
    for (Point p : footprint)
        if (distance(p) >= farthest - 2.5) {
            sum.x += p.x;
            sum.y += p.y;
            ++count;
        }
    return count ? Point{sum.x / count, sum.y / count} : pivot;
}

double off_ray(Point p, Point from, Point to) {
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double length = std::hypot(dx, dy);
    const double along = ((p.x - from.x) * dx + (p.y - from.y) * dy) / length;
    // along is the projection of p onto the ray. For from (0,0), to (1,0) and p (3,4): along is 3,
    // and the cross product gives a distance of 4.
    if (along <= 0) return INFINITY;
    return std::abs((p.x - from.x) * dy - (p.y - from.y) * dx) / length;
}

Box bounds(const std::vector<Point>& footprint) {
    // An empty footprint gives the default box, whose right and bottom (-1) lie before its left
    // and top (0).
    if (footprint.empty()) return {};
    Box box{footprint[0].x, footprint[0].y, footprint[0].x, footprint[0].y};
    for (Point p : footprint) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    return box;
}

host::Bitmap make_bitmap(uint32_t id, int width, int height, const std::function<uint32_t(int, int)>& colour_at) {
    host::Bitmap bitmap;
    bitmap.id = id;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bit_count = 8;
    std::map<uint32_t, uint8_t> index_of;
    bitmap.indices.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = colour_at(x, y) & 0x00FFFFFF;
            // Colours get palette indices in the order they are first met, scanning row by row. A
            // colour seen before reuses its index.
            auto [at, added] = index_of.emplace(rgb, uint8_t(bitmap.palette.size()));
            if (added) bitmap.palette.push_back(rgb);
            bitmap.indices[size_t(y) * size_t(width) + size_t(x)] = at->second;
        }
    return bitmap;
}

host::ElementNode& Tree::add(ElementHeader& element, host::ElementNode* parent) {
    auto node = std::make_unique<host::ElementNode>();
    node->element = &element;
    node->parent = parent;
    node->index = int(nodes.size());
    if (parent) parent->children.push_back(node.get());
    if (element.kind == kind_string) {
        const auto& string = reinterpret_cast<const ElementString&>(element);
        // A string node gets text_length + 1 zero bytes, which leaves room for a terminator.
        node->text.assign(size_t(string.text_length) + 1, '\0');
    }
    // Nodes live behind unique_ptr, so their addresses, held in parent and children, stay valid as
    // the vector grows.
    nodes.push_back(std::move(node));
    return *nodes.back();
}

host::ElementNode& find(host::Gauge& gauge, uint32_t kind, uint32_t bitmap_id) {
    for (const auto& node : gauge.elements())
        if (node->kind() == kind && node->element->bitmap_id == bitmap_id) return *node;
    throw std::runtime_error("no such element");
}

}  // namespace probes

// Drawing element trees with Cairo: what plot_elements shows. The choices the artwork relies
// on (needle turning, sprite and moving-image placement, masks, fonts) are written at the
// top of render.cpp and in docs/drawing.md.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace host {

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// How a bitmap becomes an ARGB32 surface.
enum class Conversion : uint8_t {
    opaque,       // every pixel drawn
    see_through,  // pure black pixels transparent (image_see_through)
    window,       // a mask's window: opaque wherever the mask is not pure black
    marks,        // a mask's own marks: only its pixels brighter than near-black
};

// Converts one palette bitmap. Pictures of other depths come out fully transparent.
SurfacePtr convert_bitmap(const Bitmap& bitmap, Conversion conversion);

// From now on the pictures converted for drawing are kept for the rest of the process and
// shared by every painter: a bitmap of the same pixels is converted once, whichever load of
// whichever module shows it. `bitmaps` are converted now, every way, so that processes
// forked after this find them ready. For a process that loads the same modules afresh again
// and again and draws from one thread at a time (a shared picture's turn is set for each
// draw): the validator's cases.
void keep_converted_pictures(const BitmapSet& bitmaps = {});

// The screen direction, in radians clockwise from +x, in which a needle's picture +x axis
// points at `value` (see render.cpp for the rule with and without a table).
double needle_turn(const ElementNeedle& needle, double value);

// Which picture of an icon shows at `value`: -1 for none.
int icon_picture(double value, uint32_t state_count);

// The fontconfig family a string's face and weight are drawn with ("Arial" ->
// "Liberation Sans", "Century Gothic" -> "URW Gothic", others as fontconfig matches them).
std::string font_family(const char* face, uint32_t weight);

// A box of a picture, in pixels from its top-left corner.
struct PictureBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PictureBox&) const = default;
};

// Draws element trees and keeps what it converted, per element, so that a warm frame
// allocates nothing. One painter serves one gauge (or one synthetic tree).
class TreePainter {
public:
    TreePainter();
    ~TreePainter();
    TreePainter(const TreePainter&) = delete;
    TreePainter& operator=(const TreePainter&) = delete;

    // Draws the tree rooted at nodes[0] over what `cr`'s target holds, children over parents;
    // hidden elements and everything under them are skipped. The target must be an ARGB32
    // image surface; of `cr` only its translation (whole pixels) is used, not its clip.
    void paint(cairo_t* cr, const std::vector<std::unique_ptr<ElementNode>>& nodes, const BitmapSet& bitmaps,
               uint32_t version);
    // Draws one element alone, without its children, exactly as paint would.
    void paint_element(cairo_t* cr, const ElementNode& node, const BitmapSet& bitmaps, uint32_t version);
    // Brings a picture that `paint` drew over a cleared target up to the tree's present
    // state, the same pixel for pixel: nothing is drawn when no element changed what it
    // shows; otherwise only the box the changed elements covered before and cover now is
    // cleared and painted again. False, with nothing drawn, when the last paint was of
    // another tree or target, or when painting it all is cheaper: the caller then clears the
    // target and paints it all. `drew` tells whether any pixel may have changed.
    bool repaint(cairo_t* cr, const std::vector<std::unique_ptr<ElementNode>>& nodes, const BitmapSet& bitmaps,
                 uint32_t version, bool& drew);
    // The box of the target the last repaint that drew cleared and painted again: no pixel
    // outside it changed.
    const PictureBox& repainted() const { return repainted_; }

    // What is kept per element, per converted bitmap and per font face (render_internal.h).
    struct NodeCache;
    struct Picture;
    struct Fonts;
    struct Target;
    struct Shown;

private:
    NodeCache& prepare(const ElementNode& node, const BitmapSet& bitmaps, uint32_t version);
    const Picture* picture(const BitmapSet& bitmaps, uint32_t id, Conversion conversion);
    bool begin(cairo_t* cr);
    void end();
    void paint_tree(const ElementNode& node, const BitmapSet& bitmaps, uint32_t version);
    void draw(const ElementNode& node, NodeCache& cache);
    void remember(const std::vector<std::unique_ptr<ElementNode>>& nodes, uint32_t version);

    std::vector<std::unique_ptr<NodeCache>> nodes_;                                // by ElementNode::index
    std::map<std::pair<uint32_t, Conversion>, std::shared_ptr<Picture>> pictures_;  // converted bitmaps
    std::unique_ptr<Fonts> fonts_;
    std::unique_ptr<Target> target_;  // the surface being drawn on
    std::vector<Shown> shown_;        // by ElementNode::index: what the last paint showed
    const unsigned char* shown_on_ = nullptr;  // the pixels that paint drew on
    PictureBox repainted_;
};

// The panel's drawing: one ARGB32 surface of the root image's size per gauge, brought up to
// date whenever the gauge's draw routine calls plot_elements. Only what changed is drawn
// again (TreePainter::repaint); the picture is the same as clearing the surface and painting
// the whole tree, which `full_redraw` makes it do every time (tests compare the two).
class Renderer {
public:
    // Hooks into the panel's plot_elements; the panel must outlive the renderer.
    explicit Renderer(Panel& panel);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Draws the gauge's current picture now (what plot_elements does).
    void draw(const Gauge& gauge);
    // The gauge's last picture, or null before its first draw.
    cairo_surface_t* surface(const Gauge& gauge) const;
    // How many times the gauge's picture has changed (0 before its first draw): a caller that
    // keeps a copy of it need copy again only when this moves.
    uint64_t changes(const Gauge& gauge) const;
    // The box that holds every pixel the last change counted by `changes` may have changed
    // (the whole picture when it was painted whole): a caller that kept the picture before
    // that change need look only there.
    PictureBox last_change(const Gauge& gauge) const;
    // Drops what is kept for a gauge (call before unloading it).
    void forget(const Gauge& gauge);
    void set_full_redraw(bool full) { full_redraw_ = full; }

private:
    struct Picture;
    Panel& panel_;
    std::map<const Gauge*, std::unique_ptr<Picture>> pictures_;
    bool full_redraw_ = false;
};

// Writes a surface as PNG. Throws std::runtime_error naming the file on failure.
void write_png(cairo_surface_t* surface, const std::filesystem::path& file);
// Every PNG written here says it was made by panelbench (a tEXt chunk "Software"), so that a
// tool of the bench knows its own pictures from anyone else's; these are its bytes.
inline const std::string png_mark = std::string("tEXtSoftware\0panelbench", 23);

}  // namespace host

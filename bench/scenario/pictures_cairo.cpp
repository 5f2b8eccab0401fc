// The pictures of a run, drawn with Cairo: each gauge's own picture (the host's renderer)
// placed where the layout puts it.
#include <algorithm>
#include <cstring>
#include <exception>
#include <future>
#include <iomanip>
#include <sstream>
#include <vector>

#include "animation.h"
#include "pictures.h"
#include "render.h"

namespace bench {

// Everything a run's pictures share: the renderers, the composed panel picture, the animation, and
// the PNG frames still being encoded on other threads.
struct RunPictures::State {
    State(host::Panel& panel, const Layout& layout, const std::filesystem::path& dir, int gif_every, double rate)
        : layout(layout),
          dir(dir),
          renderer(panel),
          panel_picture(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height)),
          animation(dir / "run.gif", layout.width, layout.height, gif_every, rate) {}
    // finish_frames can rethrow a frame's failure; a destructor must not let it escape, so it is
    // swallowed here. Waiting still ensures no encoding task outlives the copies it uses.
    ~State() {
        try {
            finish_frames();
        } catch (...) {
        }
    }

    void compose(const std::map<std::string, host::Gauge*>& gauges);
    bool drawn_as_full(const host::Gauge& gauge);
    void write_frame(uint64_t cycle);
    void finish_frames();

    const Layout& layout;
    std::filesystem::path dir;
    host::Renderer renderer;
    std::unique_ptr<host::Renderer> full_renderer;  // with a check: the same frames redrawn whole
    host::SurfacePtr panel_picture;
    Animation animation;
    // What the panel picture shows of each placed gauge, and the boxes its last compose changed.
    struct Composed {
        const host::Gauge* gauge = nullptr;
        bool shown = false;
        uint64_t changes = 0;
        int width = 0, height = 0;
    };
    std::vector<Composed> composed;
    std::vector<PanelBox> changed;
    std::vector<std::future<void>> frames_written;
};

// Brings the panel picture up to date: the boxes of gauges whose pictures changed (or that
// came or went) since the last time are painted again, and added to `changed` (which the
// animation empties).
void RunPictures::State::compose(const std::map<std::string, host::Gauge*>& gauges) {
    // Boxes that earlier composes added and the animation has not yet taken stay in `changed`;
    // only those from `before` onward are painted now.
    const size_t before = changed.size();
    const bool first = composed.empty();
    composed.resize(layout.gauges.size());
    for (size_t i = 0; i < layout.gauges.size(); ++i) {
        const PlacedGauge& placed = layout.gauges[i];
        const auto found = gauges.find(placed.id);
        const host::Gauge* gauge = found == gauges.end() ? nullptr : found->second;
        cairo_surface_t* picture = gauge && gauge->installed() ? renderer.surface(*gauge) : nullptr;
        Composed now{gauge, picture != nullptr, picture ? renderer.changes(*gauge) : 0};
        if (picture) now.width = cairo_image_surface_get_width(picture), now.height = cairo_image_surface_get_height(picture);
        Composed& was = composed[i];
        // The gauge, its visibility and its change count are unchanged, so its area needs no
        // repaint.
        if (now.gauge == was.gauge && now.shown == was.shown && now.changes == was.changes) continue;
        // The larger of the gauge's picture now and the one it showed before.
        if (now.shown || was.shown)
            changed.push_back({placed.x, placed.y, std::max(now.width, was.width), std::max(now.height, was.height)});
        was = now;
    }
    // The first compose paints the whole panel, so the background covers areas no gauge occupies.
    if (first) changed.assign(1, PanelBox{0, 0, layout.width, layout.height});
    if (changed.size() == before) return;

    cairo_t* cr = cairo_create(panel_picture.get());
    // Each box is clipped, filled with the background, and then every shown gauge is painted in
    // layout order. Later gauges therefore cover earlier ones where they overlap, as in a full
    // draw.
    for (size_t i = first ? 0 : before; i < changed.size(); ++i) {
        const PanelBox& box = changed[i];
        cairo_save(cr);
        cairo_rectangle(cr, box.x, box.y, box.width, box.height);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0.16, 0.18, 0.20);
        cairo_paint(cr);
        for (const PlacedGauge& placed : layout.gauges) {
            const auto found = gauges.find(placed.id);
            if (found == gauges.end() || !found->second->installed()) continue;
            cairo_surface_t* picture = renderer.surface(*found->second);
            if (!picture) continue;
            cairo_set_source_surface(cr, picture, placed.x, placed.y);
            cairo_paint(cr);
        }
        cairo_restore(cr);
    }
    cairo_destroy(cr);
}

// The picture drawn from what changed must be the one a full redraw makes.
bool RunPictures::State::drawn_as_full(const host::Gauge& gauge) {
    cairo_surface_t* drawn = renderer.surface(gauge);
    cairo_surface_t* full = full_renderer->surface(gauge);
    // When either renderer has no picture, they agree only if both have none.
    if (!drawn || !full) return drawn == full;
    cairo_surface_flush(drawn);
    cairo_surface_flush(full);
    // The byte count comes from the full picture; the && checks stride and height first, so memcmp
    // runs only when both buffers are that size.
    const size_t bytes = size_t(cairo_image_surface_get_stride(full)) * size_t(cairo_image_surface_get_height(full));
    return cairo_image_surface_get_stride(drawn) == cairo_image_surface_get_stride(full) &&
           cairo_image_surface_get_height(drawn) == cairo_image_surface_get_height(full) &&
           std::memcmp(cairo_image_surface_get_data(drawn), cairo_image_surface_get_data(full), bytes) == 0;
}

// Frames are encoded beside the run, from a copy of the panel picture.
void RunPictures::State::write_frame(uint64_t cycle) {
    std::ostringstream name;
    // Cycle numbers are zero-padded to five digits: cycle 42 gives cycle-00042.png.
    name << "cycle-" << std::setw(5) << std::setfill('0') << cycle << ".png";
    cairo_surface_t* panel = panel_picture.get();
    cairo_surface_flush(panel);
    // A copy is taken so the next compose can draw into the panel picture while this frame is
    // encoded on another thread. The shared_ptr keeps the copy alive until the task ends.
    auto copy = std::make_shared<host::SurfacePtr>(cairo_image_surface_create(
        cairo_image_surface_get_format(panel), cairo_image_surface_get_width(panel), cairo_image_surface_get_height(panel)));
    cairo_surface_flush(copy->get());
    std::memcpy(cairo_image_surface_get_data(copy->get()), cairo_image_surface_get_data(panel),
                size_t(cairo_image_surface_get_stride(panel)) * size_t(cairo_image_surface_get_height(panel)));
    // The data was written directly, so Cairo must be told the surface changed.
    cairo_surface_mark_dirty(copy->get());
    frames_written.push_back(std::async(std::launch::async, [copy, file = dir / "frames" / name.str()] {
        host::write_png(copy->get(), file);
    }));
}

// Waits for the frames still being written; rethrows the first failure.
void RunPictures::State::finish_frames() {
    // Moved out and cleared so frames_written is empty again. Every pending task is awaited even
    // after one fails, and only the first failure is kept.
    std::vector<std::future<void>> pending = std::move(frames_written);
    frames_written.clear();
    std::exception_ptr failure;
    for (auto& frame : pending) try {
            frame.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    if (failure) std::rethrow_exception(failure);
}

RunPictures::RunPictures(host::Panel& panel, const Layout& layout, const std::filesystem::path& dir, int gif_every,
                         double rate, Difference differs) {
    // The frames folder exists before any frame task writes into it.
    std::filesystem::create_directories(dir / "frames");
    state_ = std::make_unique<State>(panel, layout, dir, gif_every, rate);
    // With a difference callback, a second renderer always redraws whole gauges. Each plot draws
    // with both renderers and reports the gauge whenever their pictures differ.
    if (differs) {
        State& state = *state_;
        state.full_renderer = std::make_unique<host::Renderer>(panel);
        state.full_renderer->set_full_redraw(true);
        panel.on_plot([&state, differs = std::move(differs)](host::Gauge& gauge) {
            state.renderer.draw(gauge);
            state.full_renderer->draw(gauge);
            if (!state.drawn_as_full(gauge)) differs(gauge);
        });
    }
}

RunPictures::~RunPictures() = default;

void RunPictures::forget(const host::Gauge& gauge) {
    state_->renderer.forget(gauge);
    // Both renderers must drop the gauge, or the checking one would compare against a stale
    // picture.
    if (state_->full_renderer) state_->full_renderer->forget(gauge);
}

void RunPictures::take(uint64_t cycle, bool frame, bool animated, const std::map<std::string, host::Gauge*>& gauges) {
    // Composing is needed only for a PNG frame or an animation frame.
    if (!frame && !animated) return;
    state_->compose(gauges);
    if (frame) state_->write_frame(cycle);
    if (animated) {
        state_->animation.add(state_->panel_picture.get(), state_->changed);
        // Cleared only after the animation has taken the boxes, so boxes from composes made only
        // for PNG frames carry over to the next animated frame.
        state_->changed.clear();
    }
}

void RunPictures::close() {
    // The animation is finished first; finish_frames may then rethrow a PNG failure.
    state_->animation.close();
    state_->finish_frames();
}

bool RunPictures::cut_short() const { return state_->animation.cut_short(); }

}  // namespace bench

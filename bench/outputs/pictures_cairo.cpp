// The pictures of a run, drawn with Cairo: each gauge's own picture (the host's renderer)
// placed where the layout puts it.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <iomanip>
#include <optional>
#include <sstream>
#include <vector>

#include "animation.h"
#include "frame_writer.h"
#include "picture_files.h"
#include "panel_background.h"
#include "pictures.h"
#include "render.h"

namespace bench {

struct RunPictures::State {
    State(host::Panel& panel, const Layout& layout, const std::filesystem::path& dir, int gif_every, double rate)
        : layout(layout), dir(dir), renderer(panel),
          // Read beside the loading of the gauges; a picture that is no use is bad input at
          // the first compose, which every run that draws its panel makes.
          background_read(std::async(std::launch::async, [&layout] { return load_background(layout); })) {
        // A run that writes no animation (a check's case) makes its panel picture and frame
        // writer only when a frame or a picture expectation asks for them.
        if (gif_every <= 0) return;
        make_panel_picture();
        animation.emplace(dir / "run.gif", layout.width, layout.height, gif_every, rate);
    }

    void make_panel_picture() {
        panel_picture.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height));
        ready = std::async(std::launch::async, [picture = panel_picture.get()] { get_ready(picture); });
    }

    static void get_ready(cairo_surface_t* picture);

    void compose(const std::map<std::string, host::Gauge*>& gauges);
    bool drawn_as_full(const host::Gauge& gauge);
    void write_frame(uint64_t cycle);

    const Layout& layout;
    std::filesystem::path dir;
    host::Renderer renderer;
    std::unique_ptr<host::Renderer> full_renderer;  // with a check: the same frames redrawn whole
    std::future<host::SurfacePtr> background_read;
    host::SurfacePtr background;  // the layout's picture under the gauges, or null
    host::SurfacePtr panel_picture;
    std::optional<Animation> animation;  // none when the run writes no animation
    std::optional<FrameWriter> frames;   // made with the first frame
    // What the panel picture shows of each placed gauge, and the boxes its last compose changed.
    struct Composed {
        const host::Gauge* gauge = nullptr;
        bool shown = false;
        uint64_t changes = 0;
        int width = 0, height = 0;
    };
    std::vector<Composed> composed;
    std::vector<PanelBox> changed;
    std::future<void> ready;  // get_ready, done before the first compose
};

// Done beside the loading of the gauges, which is when the run starts: the panel picture's
// memory is touched (its first use would otherwise take a page fault per page), and
// fontconfig reads its configuration and caches (the gauges' strings wait for them).
void RunPictures::State::get_ready(cairo_surface_t* picture) {
    cairo_surface_flush(picture);
    if (unsigned char* data = cairo_image_surface_get_data(picture))
        std::memset(data, 0, size_t(cairo_image_surface_get_stride(picture)) * size_t(cairo_image_surface_get_height(picture)));
    FcInit();
}

// Brings the panel picture up to date: the boxes of gauges whose pictures changed (or that
// came or went) since the last time are painted again, and added to `changed` (which the
// animation empties).
void RunPictures::State::compose(const std::map<std::string, host::Gauge*>& gauges) {
    if (!panel_picture) make_panel_picture();
    if (background_read.valid()) background = background_read.get();
    if (ready.valid()) {
        ready.get();
        cairo_surface_mark_dirty(panel_picture.get());
    }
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
        if (now.gauge == was.gauge && now.shown == was.shown && now.changes == was.changes) continue;
        // The larger of the gauge's picture now and the one it showed before.
        if (now.shown || was.shown)
            changed.push_back({placed.x, placed.y, std::max(now.width, was.width), std::max(now.height, was.height)});
        was = now;
    }
    if (first) changed.assign(1, PanelBox{0, 0, layout.width, layout.height});
    if (changed.size() == before) return;

    cairo_t* cr = cairo_create(panel_picture.get());
    for (size_t i = first ? 0 : before; i < changed.size(); ++i) {
        const PanelBox& box = changed[i];
        cairo_save(cr);
        cairo_rectangle(cr, box.x, box.y, box.width, box.height);
        cairo_clip(cr);
        paint_whole_panel(cr, layout, background.get(), gauges, renderer);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
}

// The picture drawn from what changed must be the one a full redraw makes.
bool RunPictures::State::drawn_as_full(const host::Gauge& gauge) {
    cairo_surface_t* drawn = renderer.surface(gauge);
    cairo_surface_t* full = full_renderer->surface(gauge);
    if (!drawn || !full) return drawn == full;
    cairo_surface_flush(drawn);
    cairo_surface_flush(full);
    const size_t bytes = size_t(cairo_image_surface_get_stride(full)) * size_t(cairo_image_surface_get_height(full));
    return cairo_image_surface_get_stride(drawn) == cairo_image_surface_get_stride(full) &&
           cairo_image_surface_get_height(drawn) == cairo_image_surface_get_height(full) &&
           std::memcmp(cairo_image_surface_get_data(drawn), cairo_image_surface_get_data(full), bytes) == 0;
}

// Frames are encoded beside the run, from a copy of the panel picture.
void RunPictures::State::write_frame(uint64_t cycle) {
    std::ostringstream name;
    name << "cycle-" << std::setw(5) << std::setfill('0') << cycle << ".png";
    if (!frames) frames.emplace(CAIRO_FORMAT_RGB24, layout.width, layout.height);
    frames->write(panel_picture.get(), dir / "frames" / name.str());
}

RunPictures::RunPictures(host::Panel& panel, const Layout& layout, const std::filesystem::path& dir, int gif_every,
                         double rate, Difference differs) {
    std::filesystem::create_directories(dir / "frames");
    state_ = std::make_unique<State>(panel, layout, dir, gif_every, rate);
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
    if (state_->full_renderer) state_->full_renderer->forget(gauge);
}

void RunPictures::take(uint64_t cycle, bool frame, bool animated, const std::map<std::string, host::Gauge*>& gauges) {
    if (!state_->animation) animated = false;
    if (!frame && !animated) return;
    state_->compose(gauges);
    if (frame) state_->write_frame(cycle);
    if (animated && state_->animation) {
        state_->animation->add(state_->panel_picture.get(), state_->changed);
        state_->changed.clear();
    }
}

std::optional<Image> RunPictures::picture(const std::string& target, const std::map<std::string, host::Gauge*>& gauges) {
    if (target == ExpectPicture::panel) {
        state_->compose(gauges);
        return image_of(state_->panel_picture.get());
    }
    const auto found = gauges.find(target);
    cairo_surface_t* shown =
        found != gauges.end() && found->second->installed() ? state_->renderer.surface(*found->second) : nullptr;
    return shown ? image_of(shown) : Image();
}

void RunPictures::close() {
    if (state_->animation) state_->animation->close();
    if (state_->frames) state_->frames->finish();
}

bool RunPictures::cut_short() const { return state_->animation && state_->animation->cut_short(); }

}  // namespace bench

// The pictures of a run, drawn with Cairo: each gauge's own picture (the host's renderer)
// placed where the layout puts it.
#include <iomanip>
#include <sstream>

#include "animation.h"
#include "pictures.h"
#include "render.h"

namespace bench {

struct RunPictures::State {
    State(host::Panel& panel, const Layout& layout, const std::filesystem::path& dir, int gif_every, double rate)
        : layout(layout),
          dir(dir),
          renderer(panel),
          panel_picture(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height)),
          animation(dir / "run.gif", layout.width, layout.height, gif_every, rate) {}

    void compose(const std::map<std::string, host::Gauge*>& gauges);

    const Layout& layout;
    std::filesystem::path dir;
    host::Renderer renderer;
    host::SurfacePtr panel_picture;
    Animation animation;
};

void RunPictures::State::compose(const std::map<std::string, host::Gauge*>& gauges) {
    cairo_t* cr = cairo_create(panel_picture.get());
    cairo_set_source_rgb(cr, 0.16, 0.18, 0.20);
    cairo_paint(cr);
    for (const PlacedGauge& placed : layout.gauges) {
        const auto found = gauges.find(placed.id);
        if (found == gauges.end()) continue;
        cairo_surface_t* picture = renderer.surface(*found->second);
        if (!picture || !found->second->installed()) continue;
        cairo_set_source_surface(cr, picture, placed.x, placed.y);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
}

RunPictures::RunPictures(host::Panel& panel, const Layout& layout, const std::filesystem::path& dir, int gif_every,
                         double rate) {
    std::filesystem::create_directories(dir / "frames");
    state_ = std::make_unique<State>(panel, layout, dir, gif_every, rate);
}

RunPictures::~RunPictures() = default;

void RunPictures::forget(const host::Gauge& gauge) { state_->renderer.forget(gauge); }

void RunPictures::take(uint64_t cycle, bool frame, bool animated, const std::map<std::string, host::Gauge*>& gauges) {
    if (!frame && !animated) return;
    state_->compose(gauges);
    if (frame) {
        std::ostringstream name;
        name << "cycle-" << std::setw(5) << std::setfill('0') << cycle << ".png";
        host::write_png(state_->panel_picture.get(), state_->dir / "frames" / name.str());
    }
    if (animated) state_->animation.add(state_->panel_picture.get());
}

void RunPictures::close() { state_->animation.close(); }

bool RunPictures::cut_short() const { return state_->animation.cut_short(); }

}  // namespace bench

/*
 * Judges picture expectations for the live panel and keeps the pictures of failed ones for the
 * page to fetch. check_references refuses a scenario whose reference pictures lie outside the
 * scenarios folder, by name or through links. judge paints what the target shows now, either the
 * whole panel or one gauge's surface, and hands it to the shared picture judge. On a failure it
 * stores the PNGs under a new number. take_failure hands that number out once, and png serves the
 * pictures while the failure is still among those kept.
 */
#include "picture_judge.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "judge.h"
#include "panel_background.h"
#include "picture_files.h"

namespace serve {
namespace {

namespace fs = std::filesystem;

// A reference larger than this is not kept for the page (the judge still compares it).
constexpr uintmax_t largest_reference = 32u << 20;

// Returns empty when the size can't be read or exceeds the limit, so an oversized reference is
// simply left out of the failure's pictures.
std::string file_bytes(const fs::path& file) {
    std::error_code error;
    const uintmax_t size = fs::file_size(file, error);
    if (error || size > largest_reference) return {};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Where a path leads, links followed, a link to nothing included (which weakly_canonical would
// take as a name inside the link's folder).
fs::path where_it_leads(fs::path path, std::error_code& error) {
    // Follows at most 40 links, so a loop of links ends. A relative target is resolved against the
    // link's own folder.
    for (int hops = 0; hops < 40 && fs::is_symlink(path, error); ++hops) {
        const fs::path target = fs::read_symlink(path, error);
        if (error) return {};
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return fs::weakly_canonical(path, error);
}

}  // namespace

PictureJudge::PictureJudge(const bench::Layout& layout, fs::path module_dir, fs::path scenarios)
    : layout_(layout),
      module_dir_(std::move(module_dir)),
      scenarios_(fs::absolute(std::move(scenarios)).lexically_normal()),
      background_(bench::load_background(layout)) {}

void PictureJudge::check_references(const bench::Scenario& scenario) const {
    for (const bench::Step& step : scenario.steps)
        for (const bench::Expectation& expectation : step.expectations) {
            const auto* picture = std::get_if<bench::ExpectPicture>(&expectation);
            if (!picture) continue;
            // By name, and by where a link on the way leads: a link inside that leads outside
            // would let a page read (or learn of) files the folder does not hold.
            const fs::path inside = picture->matches.lexically_relative(scenarios_);
            std::error_code unresolved;
            const fs::path real_folder = fs::weakly_canonical(scenarios_, unresolved);
            const fs::path real_inside =
                unresolved ? fs::path() : where_it_leads(picture->matches, unresolved).lexically_relative(real_folder);
            // Refused when the given path is absolute, when it names the folder itself or climbs
            // out of it by name, when either path can't be resolved, or when where it really leads
            // is outside the folder's real location.
            if (fs::path(picture->given).is_absolute() || inside.empty() || *inside.begin() == ".." || unresolved ||
                real_inside.empty() || *real_inside.begin() == "..")
                throw bench::InputError(scenario.file.filename().string() + ":" + std::to_string(step.line) +
                                        ": expect.matches: '" + picture->given +
                                        "' is outside the folder the page's scenarios are read from (" +
                                        scenarios_.string() + "; serve --scenarios DIR names another)");
        }
}

std::optional<bench::Image> PictureJudge::shown(const std::string& target,
                                                const std::map<std::string, host::Gauge*>& gauges,
                                                const host::Renderer& renderer) const {
    // The whole panel is the background and every gauge painted onto a fresh RGB24 surface of the
    // layout's size.
    if (target == bench::ExpectPicture::panel) {
        host::SurfacePtr panel(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout_.width, layout_.height));
        cairo_t* cr = cairo_create(panel.get());
        bench::paint_whole_panel(cr, layout_, background_.get(), gauges, renderer);
        cairo_destroy(cr);
        return bench::image_of(panel.get());
    }
    const auto found = gauges.find(target);
    cairo_surface_t* surface =
        found != gauges.end() && found->second->installed() ? renderer.surface(*found->second) : nullptr;
    // An unknown or uninstalled gauge gives a default Image rather than nullopt, so the judge
    // still gets a picture to compare.
    return surface ? bench::image_of(surface) : bench::Image();
}

std::string PictureJudge::judge(const bench::Step& step, const bench::ExpectPicture& expected, const std::string& where,
                                bool last_chance, uint64_t cycle, const std::map<std::string, host::Gauge*>& gauges,
                                const host::Renderer& renderer) {
    // The number is only claimed when this failure is kept. A picture that holds, or fails without
    // pictures, leaves numbered_ as it was, so kept failures are numbered consecutively.
    Failure failure{numbered_ + 1, {}};
    const std::string address = "/api/pictures/" + std::to_string(failure.number) + "/";
    bench::PictureOccasion occasion;  // a page approves nothing and writes nothing
    occasion.made_from = bench::picture_sources(layout_, module_dir_, expected.target);
    occasion.line = step.line;
    occasion.cycle = cycle;
    occasion.last_chance = last_chance;
    // Each picture the judge keeps is stored as PNG under its kind, and the judge gets back the
    // page's address for it, e.g. failure 3's diff is at /api/pictures/3/diff.png.
    occasion.keep = [&](const bench::Image& picture, const bench::ExpectPicture&, const char* kind) {
        failure.pngs[kind] = bench::png_bytes(picture);
        return address + kind + ".png";
    };
    bench::PictureOutcome outcome;
    try {
        outcome = bench::judge_picture(shown(expected.target, gauges, renderer), expected, occasion);
    } catch (const std::runtime_error& error) {
        return where + expected.target + " picture: " + error.what();
    }
    if (outcome.holds()) return "";
    if (!failure.pngs.empty()) {
        if (const std::string reference = file_bytes(expected.matches); !reference.empty())
            failure.pngs["reference"] = reference;
        numbered_ = failure.number;
        told_ = failure.number;
        failures_.push_back(std::move(failure));
        // Only the latest failures_kept failures are held; older numbers then get nullopt from
        // png.
        if (failures_.size() > failures_kept) failures_.pop_front();
    }
    return where + outcome.message;
}

// Gives the newest failure's number once, then clears it until the next failure.
std::optional<uint64_t> PictureJudge::take_failure() { return std::exchange(told_, std::nullopt); }

std::optional<std::string> PictureJudge::png(uint64_t number, const std::string& which) const {
    const auto kept = std::find_if(failures_.begin(), failures_.end(), [&](const Failure& f) { return f.number == number; });
    if (kept == failures_.end()) return std::nullopt;
    const auto found = kept->pngs.find(which);
    if (found == kept->pngs.end()) return std::nullopt;
    return found->second;
}

}  // namespace serve

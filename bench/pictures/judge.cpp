/*
 * Judges a shown picture against its reference PNG, turns the result into a verdict with a
 * message, and counts verdicts for a run's summary. judge_picture reads the reference and calls
 * compare_pictures. On a mismatch, describe adds whether the reference's provenance record shows
 * that its source files have changed since approval. Files are written only when
 * occasion.last_chance is set: approve writes a reference with its record, and keep_output stores
 * actual and diff pictures. Earlier calls just return a verdict. picture_sources lists the module,
 * resource and layout files a picture depends on.
 */
#include "judge.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "picture_files.h"
#include "system.h"

namespace bench {
namespace fs = std::filesystem;
namespace {

// For example, {3, 2, 5, 4} gives "3,2 5x4".
std::string box_text(const PictureBox& box) {
    return std::to_string(box.x) + "," + std::to_string(box.y) + " " + std::to_string(box.width) + "x" +
           std::to_string(box.height);
}

std::string size_text(const Image& image) { return std::to_string(image.width) + "x" + std::to_string(image.height); }

// "out/pictures/<reference>-cNNNNN-<kind>.png", a name no earlier picture of the run took.
fs::path output_name(const PictureOccasion& occasion, const ExpectPicture& expected, const char* kind) {
    std::ostringstream name;
    // For example, reference stem "adi" at cycle 42 gives "adi-c00042". setw pads the cycle to at
    // least five digits.
    name << expected.matches.stem().string() << "-c" << std::setw(5) << std::setfill('0') << occasion.cycle;
    fs::path relative = fs::path("pictures") / (name.str() + "-" + kind + ".png");
    // If adi-c00042-actual.png exists, the name tried next is adi-c00042-2-actual.png, then -3-,
    // and so on.
    for (int again = 2; fs::exists(occasion.out / relative); ++again)
        relative = fs::path("pictures") / (name.str() + "-" + std::to_string(again) + "-" + kind + ".png");
    return relative;
}

// A keep hook in the occasion replaces the file writing. Otherwise the returned path is relative
// to occasion.out.
std::string keep_output(const Image& image, const PictureOccasion& occasion, const ExpectPicture& expected, const char* kind) {
    if (occasion.keep) return occasion.keep(image, expected, kind);
    const fs::path relative = output_name(occasion, expected, kind);
    fs::create_directories(occasion.out / relative.parent_path());
    write_png(image, occasion.out / relative);
    return relative.generic_string();
}

Provenance provenance_now(const ExpectPicture& expected, const PictureOccasion& occasion) {
    Provenance provenance;
    provenance.picture = expected.target;
    if (!occasion.scenario.empty())
        provenance.scenario = occasion.scenario.lexically_proximate(expected.matches.parent_path()).generic_string();
    provenance.line = occasion.line;
    provenance.cycle = occasion.cycle;
    // Fingerprints the files the picture was made from, to be compared later by changed_since.
    provenance.files = fingerprints(occasion.made_from);
    return provenance;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    // For example, {a, b, c} gives "a, b and c", {a} gives "a", and an empty list gives "".
    for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// Why a picture differs from its reference, and whether the reference may be stale.
struct Mismatch {
    std::string what;
    std::string staleness;  // what is known of the files it was made from
    bool stale = false;     // some of them changed since its approval
};

// The what text covers three cases: nothing shown, a size mismatch, or the counts of differing
// pixels. Staleness is judged only from the reference's provenance record.
Mismatch describe(const Image& reference, const Image& shown, const ExpectPicture& expected, const Comparison& comparison,
                  const PictureOccasion& occasion) {
    std::ostringstream what;
    if (shown.empty()) {
        what << expected.target << " shows no picture to compare with " << expected.given;
    } else if (!comparison.same_size) {
        what << expected.target << " picture is " << size_text(shown) << ", its reference " << expected.given << " "
             << size_text(reference);
    } else {
        what << expected.target << " picture differs from " << expected.given << ": " << comparison.differing << " of "
             << comparison.compared << " pixels off by more than " << expected.tolerance << " (worst "
             << comparison.worst << ", " << expected.pixels << " allowed) in the box " << box_text(comparison.changed);
    }
    Mismatch mismatch{what.str(), ""};
    // With no record, stale stays false, so the verdict is differs rather than stale.
    const std::optional<Provenance> then = read_provenance(expected.matches);
    if (!then) {
        mismatch.staleness = "; no record of what the reference was made from";
        return mismatch;
    }
    // Lists the recorded files whose fingerprints no longer match the current ones.
    const std::vector<std::string> changed = changed_since(*then, fingerprints(occasion.made_from));
    mismatch.stale = !changed.empty();
    if (mismatch.stale)
        mismatch.staleness = "; reference may be stale: " + joined(changed) + (changed.size() == 1 ? " has" : " have") +
                             " changed since it was approved";
    return mismatch;
}

// Overwrites the reference picture and its record together, and returns the verdict approved with
// the reason given.
PictureOutcome approve(const Image& shown, const ExpectPicture& expected, const PictureOccasion& occasion,
                       const std::string& why) {
    write_reference(expected.matches, shown, provenance_now(expected, occasion));
    return {PictureVerdict::approved, "approved " + expected.given + " (" + expected.target + ", cycle " +
                                          std::to_string(occasion.cycle) + "): " + why, {}, {}};
}

}  // namespace

// For the panel target, every placed gauge's module and .res file are included, then the layout
// file. For any other target, only gauges whose id matches are included. Files that do not exist
// are skipped, and each file is listed once.
std::vector<fs::path> picture_sources(const Layout& layout, const fs::path& module_dir, const std::string& target) {
    std::vector<fs::path> sources;
    const bool panel = target == ExpectPicture::panel;
    for (const PlacedGauge& placed : layout.gauges) {
        if (!panel && placed.id != target) continue;
        for (const fs::path& file : {module_dir / (placed.name + host::system::module_extension), module_dir / (placed.name + ".res")})
            if (fs::exists(file) && std::find(sources.begin(), sources.end(), file) == sources.end()) sources.push_back(file);
    }
    if (panel && fs::exists(layout.file)) sources.push_back(layout.file);
    return sources;
}

PictureOutcome judge_picture(const std::optional<Image>& shown, const ExpectPicture& expected,
                             const PictureOccasion& occasion) {
    // No picture at all, which the summary reports as a run that draws nothing.
    if (!shown) return {PictureVerdict::not_drawn, "", {}, {}};
    if (!fs::exists(expected.matches)) {
        // Before the last chance, a missing reference is only reported, and nothing is written.
        if (!occasion.last_chance) return {PictureVerdict::missing, "no reference " + expected.given, {}, {}};
        // Either approval mode writes a missing reference, but never from an empty picture.
        if (occasion.approval != Approval::none && !shown->empty()) return approve(*shown, expected, occasion, "new");
        PictureOutcome outcome{PictureVerdict::missing, "", {}, {}};
        outcome.message = expected.target + " picture has no reference " + expected.given +
                          " (--approve writes it)";
        if (!shown->empty()) {
            outcome.actual = keep_output(*shown, occasion, expected, "actual");
            outcome.message += "; actual " + outcome.actual;
        }
        return outcome;
    }
    const Image reference = read_png(expected.matches);
    const Comparison comparison = compare_pictures(reference, *shown, expected);
    // An empty shown picture never matches, even against a reference of the same empty size.
    if (!shown->empty() && comparison.matches(expected)) {
        // A reference made before records were kept gets its record, its picture untouched.
        if (occasion.last_chance && occasion.approval != Approval::none && !read_provenance(expected.matches)) {
            write_provenance(expected.matches, provenance_now(expected, occasion));
            return {PictureVerdict::approved, "recorded what " + expected.given + " was made from (it matches)", {}, {}};
        }
        return {PictureVerdict::matches, "", {}, {}};
    }
    const Mismatch mismatch = describe(reference, *shown, expected, comparison, occasion);
    const PictureVerdict verdict = mismatch.stale ? PictureVerdict::stale : PictureVerdict::differs;
    // Before the last chance, the verdict is returned without the staleness note or kept pictures.
    if (!occasion.last_chance) return {verdict, mismatch.what, {}, {}};
    // Only --replace (failing) overwrites a differing reference. The missing mode leaves it as it
    // is.
    if (occasion.approval == Approval::failing && !shown->empty())
        return approve(*shown, expected, occasion, "replaced: " + mismatch.what + mismatch.staleness);
    PictureOutcome outcome{verdict, mismatch.what + mismatch.staleness, {}, {}};
    if (!shown->empty()) {
        outcome.actual = keep_output(*shown, occasion, expected, "actual");
        outcome.diff = keep_output(difference_picture(reference, *shown, expected, comparison), occasion, expected, "diff");
        outcome.message += "; actual " + outcome.actual + ", diff " + outcome.diff;
    }
    return outcome;
}

// A stale verdict is counted both as stale and as differing.
void PictureTally::add(const PictureOutcome& outcome) {
    switch (outcome.verdict) {
    case PictureVerdict::matches: ++matched_; break;
    case PictureVerdict::approved: approved_.push_back(outcome.message); break;
    case PictureVerdict::stale: ++stale_, ++differ_; break;
    case PictureVerdict::differs: ++differ_; break;
    case PictureVerdict::missing: ++missing_; break;
    case PictureVerdict::not_drawn: ++not_drawn_; break;
    }
}

// Returns an empty string when no picture was counted at all.
std::string PictureTally::summary() const {
    // Includes the stale pictures, since they are also counted in differ_.
    const uint64_t compared = matched_ + differ_;
    if (compared + missing_ + not_drawn_ + approved_.size() == 0) return "";
    std::ostringstream line;
    line << "pictures: " << matched_ << " matched, " << differ_ << " differ";
    if (stale_) line << " (" << stale_ << " with a reference that may be stale)";
    line << ", " << missing_ << " without a reference, " << approved_.size() << " approved";
    if (not_drawn_) line << ", " << not_drawn_ << " not compared (this run draws nothing)";
    line << "\n";
    for (const std::string& approval : approved_) line << "  " << approval << "\n";
    return line.str();
}

}  // namespace bench

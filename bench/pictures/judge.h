// Judging a picture expectation: the picture a gauge (or the panel) shows now against its
// reference, with approval of missing or, when asked, failing references. What every front
// end calls where expectations are checked; it words its own verdict.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image.h"
#include "layout.h"
#include "reference.h"
#include "scenario.h"

namespace bench {

// What `panelbench run --approve` may write: nothing, missing references, or also the
// references of pictures that differ (--approve --replace). A reference is never written
// without one of these, and each one written is listed with why.
enum class Approval { none, missing, failing };

// Keeps a picture the judge made of a failure (`kind` "actual" or "diff") and returns how the
// failure line names it. Called on the judging thread, inside judge_picture; it may throw
// std::runtime_error when the picture cannot be kept.
using KeepPicture = std::function<std::string(const Image& picture, const ExpectPicture& expected, const char* kind)>;

// Where and when a picture is judged.
struct PictureOccasion {
    std::filesystem::path out;                    // the run's output folder: actual and diff go to out/pictures
    std::vector<std::filesystem::path> made_from;  // the files the picture is drawn from (modules, bitmaps, layout)
    std::filesystem::path scenario;               // the scenario file (empty: made by a command)
    int line = 0;                                 // its step's line
    uint64_t cycle = 0;
    Approval approval = Approval::none;
    bool last_chance = true;  // the step's window closes now: write the actual and diff, approve
    KeepPicture keep{};       // instead of writing the actual and diff into out/pictures (the live page)
};

enum class PictureVerdict {
    matches,    // within the tolerance
    approved,   // a reference, or the record of one, was written this time
    differs,    // differs, and nothing it was made from changed since its approval
    stale,      // differs, and files it was made from changed since: the reference may be stale
    missing,    // no reference yet
    not_drawn,  // this run draws nothing (--frames none, or a build without drawing): not compared
};

struct PictureOutcome {
    PictureVerdict verdict = PictureVerdict::matches;
    std::string message;                  // the failure or the approval, without the step's place
    std::string actual, diff;             // as kept: written, relative to `out` (empty when not)
    bool holds() const {
        return verdict == PictureVerdict::matches || verdict == PictureVerdict::approved || verdict == PictureVerdict::not_drawn;
    }
};

// The files `target` (a placement id of `layout`, or "panel") is drawn from: each gauge's
// module file and, where the system keeps them beside it, its bitmaps; the panel adds its
// layout. Files that are not there are left out.
std::vector<std::filesystem::path> picture_sources(const Layout& layout, const std::filesystem::path& module_dir,
                                                   const std::string& target);

// `shown` is nullopt when the run draws nothing, and an empty image when the gauge shows no
// picture (killed, or not yet drawn). Writes files only when `occasion.last_chance`. Throws
// std::runtime_error when a file cannot be written.
PictureOutcome judge_picture(const std::optional<Image>& shown, const ExpectPicture& expected,
                             const PictureOccasion& occasion);

// A run's pictures, counted for its summary.
class PictureTally {
public:
    void add(const PictureOutcome& outcome);
    // "" when the run judged no picture; else a line of counts, then each reference written.
    std::string summary() const;

private:
    uint64_t matched_ = 0, differ_ = 0, stale_ = 0, missing_ = 0, not_drawn_ = 0;
    std::vector<std::string> approved_;
};

}  // namespace bench

// A played scenario's picture expectations judged on the live panel exactly as `panelbench
// run` judges them (judge.h: the same tolerance, region and ignored boxes), except that the
// page approves nothing and writes nothing: a failure's reference, actual and diff pictures
// are kept in memory, the last few failures only, for the page to show side by side.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "host.h"
#include "image.h"
#include "layout.h"
#include "render.h"
#include "scenario.h"

namespace serve {

class PictureJudge {
public:
    // Failures whose pictures are kept; an older one's pictures are gone (the page says so).
    static constexpr size_t failures_kept = 8;

    // A played scenario's references are read from `scenarios` (a scenario the page plays
    // has no folder of its own). Throws bench::InputError when the layout's background is
    // no usable picture.
    PictureJudge(const bench::Layout& layout, std::filesystem::path module_dir, std::filesystem::path scenarios);

    // Where a scenario the page plays as `file_name` stands: its references resolve from there.
    std::filesystem::path scenario_file(const std::string& file_name) const { return scenarios_ / file_name; }
    // Throws bench::InputError naming the first picture reference outside the scenarios folder.
    void check_references(const bench::Scenario& scenario) const;

    // What the target shows now (`gauges` by placement id, drawn by `renderer`) against its
    // reference: "" when it holds, else why not after `where`, naming the kept pictures
    // ("actual /api/pictures/3/actual.png, ..."). A reference that cannot be read is a failure.
    std::string judge(const bench::Step& step, const bench::ExpectPicture& expected, const std::string& where,
                      bool last_chance, uint64_t cycle, const std::map<std::string, host::Gauge*>& gauges,
                      const host::Renderer& renderer);
    // The number of the failure judged last, once: the page is told it with the failure's line.
    std::optional<uint64_t> take_failure();
    // A kept failure's picture ("reference", "actual" or "diff") as PNG bytes; nullopt when
    // it was never made or is no longer kept.
    std::optional<std::string> png(uint64_t number, const std::string& which) const;
    // What a picture expectation of `target` (a placement id or "panel") is judged on now.
    std::optional<bench::Image> shown(const std::string& target, const std::map<std::string, host::Gauge*>& gauges,
                                      const host::Renderer& renderer) const;

private:
    struct Failure {
        uint64_t number = 0;
        std::map<std::string, std::string> pngs;  // by "reference", "actual", "diff"
    };

    const bench::Layout& layout_;
    const std::filesystem::path module_dir_, scenarios_;
    host::SurfacePtr background_;
    std::deque<Failure> failures_;  // oldest first
    uint64_t numbered_ = 0;
    std::optional<uint64_t> told_;  // the last failure, until the page is told it
};

}  // namespace serve

// What a scenario and a layout may ask of a run, so that a small file cannot make the bench
// take unbounded memory, disk or time; docs/limits.md states them for people.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

constexpr int64_t max_cycles = 1'000'000;      // about 15 hours at 18 cycles per second
constexpr size_t max_frames = 1'000;           // PNG pictures of one run
constexpr int max_panel_side = 4096;           // layout width and height, pixels
constexpr int max_placement = 4096;            // a gauge's x and y, either way from the corner
constexpr size_t max_placements = 64;          // gauges on one layout (each a loaded module)
constexpr uint64_t max_animation_frames = 2'000;  // run.gif frames; later cycles are not added

}  // namespace bench

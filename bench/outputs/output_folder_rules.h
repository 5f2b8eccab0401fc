// What the output folder's Linux and Windows sides share: the stamp that marks the bench's
// own folders, and the checks made before anything is written.
#pragma once

#include <filesystem>
#include <string>

namespace bench::output_rules {

// The stamp's first line says what the folder is: a finished output, or a run's partial
// folder (with the writer's process id, for whoever looks at it).
inline constexpr const char* finished_mark = "panelbench run output";
inline constexpr const char* partial_mark = "panelbench run in progress";

std::string quoted(const std::filesystem::path& path);
// Throws InputError: "--out 'OUT': WHY".
[[noreturn]] void refuse(const std::filesystem::path& out, const std::string& why);

// The stamp's first line, or "" when there is no stamp (a link or anything but a plain file
// counts as none).
std::string stamp_of(const std::filesystem::path& folder);
void write_stamp(const std::filesystem::path& folder, const std::string& text);

// The output as given must name a folder of its own: not ".", "..", nor "DIR/" (which names
// DIR's contents as much as DIR).
void check_name(const std::filesystem::path& out);
// What stands at `out` now may be replaced only when it is a previous run's output.
void check_replaceable(const std::filesystem::path& out);

}  // namespace bench::output_rules

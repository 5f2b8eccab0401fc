// Which sound file a sound buffer holds, for the host's sound events. A module reads a RIFF
// file and then makes the buffer it plays it from, so the file read last names the buffer
// made next. Internal to the platform library.
#pragma once

#include <string>

namespace platform {

void note_riff_file(const std::string& path);
const std::string& last_riff_file();

}  // namespace platform

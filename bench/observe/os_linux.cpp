// Linux: the platform library reports what the gauges do; OpenAL Soft writes the sound.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "os.h"

namespace bench::os {

void capture_sound(const std::filesystem::path& wav) {
    // OpenAL Soft's wave writer, configured beside the file; the configuration is read when
    // the first gauge opens the sound device.
    const std::filesystem::path conf = wav.parent_path() / "alsoft.conf";
    std::ofstream(conf) << "[wave]\nfile = " << wav.string() << "\n";
    setenv("ALSOFT_DRIVERS", "wave", 1);
    setenv("ALSOFT_CONF", conf.c_str(), 1);
}

void mute_sound_by_default() { setenv("ALSOFT_DRIVERS", "null", 0); }

void watch(const host::Gauge&) {}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

}  // namespace bench::os

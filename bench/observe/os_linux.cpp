// Linux: the platform library reports what the gauges do; OpenAL Soft writes the sound.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "os.h"

namespace bench::os {

void capture_sound(const std::filesystem::path& wav) {
    // OpenAL Soft's wave writer; the configuration is read when the first gauge opens the
    // sound device. It lives in a memory file, so that no output folder holds it, a crashed
    // run's included; one file serves every run of the process.
    static const int conf = memfd_create("alsoft.conf", 0);
    if (conf < 0) return;
    const std::string settings = "[wave]\nfile = " + wav.string() + "\n";
    if (ftruncate(conf, 0) != 0 || pwrite(conf, settings.data(), settings.size(), 0) != ssize_t(settings.size())) return;
    setenv("ALSOFT_DRIVERS", "wave", 1);
    setenv("ALSOFT_CONF", ("/proc/self/fd/" + std::to_string(conf)).c_str(), 1);
}

void mute_sound_by_default() {
    if (getenv("ALSOFT_DRIVERS")) return;  // the person chose a device
    setenv("ALSOFT_DRIVERS", "null", 1);
    // Nobody hears the null device, yet its mixing thread wakes about 110 times a second
    // with OpenAL Soft's default period: a longer one (85 ms at 48 kHz, under two cycles of
    // the panel) wakes it about 30 times. The configuration lives in a memory file, which
    // leaves nothing behind and reaches our own child processes (the descriptor is inherited).
    if (getenv("ALSOFT_CONF")) return;
    const int conf = memfd_create("alsoft.conf", 0);
    if (conf < 0) return;
    const std::string settings = "[general]\nperiod_size = 4096\n";
    if (write(conf, settings.data(), settings.size()) != ssize_t(settings.size())) {
        close(conf);
        return;
    }
    setenv("ALSOFT_CONF", ("/proc/self/fd/" + std::to_string(conf)).c_str(), 1);
}

void watch(const host::Gauge&) {}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

}  // namespace bench::os

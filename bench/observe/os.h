// What the bench does differently on each system. On Linux the gauges call the platform
// library, which implements the host's observation interface (observe.h: message boxes, sound,
// shared words) itself and writes sound where OpenAL Soft is told to. On Windows the gauges
// call the system: the bench watches the calls a loaded module makes to it and implements the
// same interface, and sound goes to the system's own device. One implementation per system (os_linux.cpp,
// os_windows.cpp).
#pragma once

#include <filesystem>

#include "host.h"

namespace bench::os {

// A run's sound is kept in `wav` where the system can capture it (Linux); on Windows it
// plays on the default device.
void capture_sound(const std::filesystem::path& wav);

// Sound plays nowhere unless the user chose a device (Linux); nothing to do on Windows.
void mute_sound_by_default();

// Starts watching what a just loaded gauge asks of the system (message boxes, sound files
// and buffers) before any of its routines runs. Nothing to do on Linux.
void watch(const host::Gauge& gauge);

// True when standard error is a terminal (progress bars go there).
bool stderr_is_terminal();

}  // namespace bench::os

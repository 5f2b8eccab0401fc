// What the platform layer tells the host that loads the modules. The host (the panel bench,
// tests) sets a sink to see the modules' message boxes and sound activity; without one,
// message boxes still print their line on standard error and sound goes unobserved.
//
// Both sinks are process-wide: the platform library is one shared object however many
// modules a process loads. A sink is called on the thread that made the call (the panel
// thread), synchronously, before the call returns. Pass a null sink to remove one.
#pragma once

#include <cstdint>

// On Windows the bench itself offers these, from a static library.
#if defined(_WIN32)
#define GAUGE_PLATFORM_API
#else
#define GAUGE_PLATFORM_API __attribute__((visibility("default")))
#endif

namespace platform {

// Called for every MessageBoxA with its caption and text exactly as the module gave them
// (the text may end in a line feed).
using MessageSink = void (*)(const char* caption, const char* text, void* context);
GAUGE_PLATFORM_API void set_message_sink(MessageSink sink, void* context);

// Sound activity of the static sound buffers.
enum class SoundActivity : uint32_t {
    made = 0,    // CreateSoundBuffer made the buffer (serial numbers follow this order)
    start = 1,   // Play on a stopped buffer: the sound starts from the play position
    rewind = 2,  // SetCurrentPosition(0) on a playing buffer: the sound starts over
    stop = 3,    // Stop: the buffer falls silent (also when it had already ended)
    released = 4,  // the buffer's last reference is gone
};

struct SoundEvent {
    SoundActivity activity;
    uint32_t buffer;         // serial number of the buffer, from 1 in order of creation
    uint32_t bytes;          // the buffer's size in bytes
    uint32_t frequency;      // samples per second of its format
    uint16_t channels;       // of its format
    uint16_t bits;           // per sample, of its format
    const char* source;      // the sound file read just before the buffer was made ("" if none)
};

using SoundSink = void (*)(const SoundEvent& event, void* context);
GAUGE_PLATFORM_API void set_sound_sink(SoundSink sink, void* context);

}  // namespace platform

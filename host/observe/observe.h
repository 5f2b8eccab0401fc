// What a host observes of the system the gauges call: their message boxes, their sound
// buffers and the shared words. The gauges call the system by its own names; whatever stands
// behind those calls reports here. On Linux that is the platform library (platform/), which
// is the system there; on Windows the bench watches the calls each module makes to the real
// system (bench/observe/os_windows.cpp). Each implements every function below.
//
// Both sinks are process-wide: one system however many modules a process loads. A sink is
// called on the thread that made the call (the panel thread), synchronously, before the call
// returns; it may record what it is told, and may not call into the panel. Pass a null sink to
// remove one. Without a message sink a message box still prints its line on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The Linux platform library exports these from its shared object; on Windows the bench
// offers them from a static library.
#if defined(_WIN32)
#define OBSERVE_API
#else
#define OBSERVE_API __attribute__((visibility("default")))
#endif

namespace observe {

// Called for every MessageBoxA with its caption and text exactly as the module gave them
// (the text may end in a line feed).
using MessageSink = void (*)(const char* caption, const char* text, void* context);
OBSERVE_API void set_message_sink(MessageSink sink, void* context);

// Sound activity of the static sound buffers.
enum class SoundActivity : uint32_t {
    made = 0,      // CreateSoundBuffer made the buffer (serial numbers follow this order)
    start = 1,     // Play on a stopped buffer: the sound starts from the play position
    rewind = 2,    // SetCurrentPosition(0) on a playing buffer: the sound starts over
    stop = 3,      // Stop: the buffer falls silent (also when it had already ended)
    released = 4,  // the buffer's last reference is gone
};

struct SoundEvent {
    SoundActivity activity;
    uint32_t buffer;     // serial number of the buffer, from 1 in order of creation
    uint32_t bytes;      // the buffer's size in bytes
    uint32_t frequency;  // samples per second of its format
    uint16_t channels;   // of its format
    uint16_t bits;       // per sample, of its format
    const char* source;  // the sound file read just before the buffer was made ("" if none)
};

using SoundSink = void (*)(const SoundEvent& event, void* context);
OBSERVE_API void set_sound_sink(SoundSink sink, void* context);

// The shared enable words: the signed 32-bit word at the start of a named shared memory, in
// the machine's byte order, read and written as another process would.
//
// The word of `name`; nothing when the memory does not exist, cannot be read or is smaller
// than 4 bytes.
std::optional<int32_t> read_shared_word(std::string_view name);
// Writes the word, creating the memory first (4 zero bytes, owner only) if it is absent.
// False when that fails or the memory is smaller than 4 bytes.
bool write_shared_word(std::string_view name, int32_t value);
// Removes the name (Windows, which keeps a mapping while a handle is open and cannot remove a
// name: lets go of the handle this process's writes hold, then says whether it still exists).
// False when absent.
bool remove_shared_memory(std::string_view name);
// Why the last of these that failed on this thread failed, for a message: "no shared memory
// by that name", "permission denied" ...
const std::string& shared_memory_failure();

}  // namespace observe

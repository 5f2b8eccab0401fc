// What the sound tests share: WAVE files made byte by byte, a scratch folder to run in,
// OpenAL Soft's capturing wave backend, and a log of the platform's messages and sounds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "messages.h"

namespace sound_files {

// ---- WAVE files made by hand ----

// A RIFF chunk: id, size (the body's length unless told), body, and a pad byte after an
// odd body unless told not to.
std::string chunk(const std::string& id, const std::string& body, std::optional<uint32_t> size = {},
                  bool pad = true);
// A RIFF file of the given form holding the chunks in order; its size word is right
// unless told.
std::string riff(const std::vector<std::string>& chunks, const std::string& form = "WAVE",
                 std::optional<uint32_t> size = {});
// A format chunk's body: the 16-byte record, then (when `extra_size` is given) the 16-bit
// extra size and `extra` bytes.
std::string format_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                        std::optional<uint16_t> extra_size = {}, const std::string& extra = "");
// `count` 16-bit samples of a quiet saw tooth.
std::string samples16(size_t count);
// The plain file: 16-byte PCM format chunk, then the data chunk.
std::string plain_wave(const std::string& data, uint16_t channels = 1, uint32_t rate = 22050, uint16_t bits = 16);

void write_file(const std::filesystem::path& file, const std::string& bytes);

// ---- A scratch folder that is the current directory while it lives ----

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes `bytes` to `name` inside the folder; returns the name.
    std::string put(const std::string& name, const std::string& bytes) const;
    // Links the build's Sound folder into the scratch folder.
    void link_sounds() const;

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// ---- The audio device ----

// Sends all sound of this process to a WAVE file through OpenAL Soft's wave backend (16-bit
// stereo at 22050 per second, no dither). Must run before the first device is opened; later
// calls do nothing.
void use_wave_backend();
// Leaves this process without any sound device.
void use_no_device();
// The left channel of what the device played, complete once every device object and
// buffer has been released (the capture is started afresh each time the device opens).
std::vector<int16_t> captured_left();
// True when the capture file's header has been completed (the device was closed).
bool capture_complete();

// ---- What the platform reported ----

struct Message {
    std::string caption, text;
};

// Records messages and sound events while it lives.
class PlatformLog {
public:
    PlatformLog();
    ~PlatformLog();
    PlatformLog(const PlatformLog&) = delete;
    PlatformLog& operator=(const PlatformLog&) = delete;
    std::vector<Message> messages;
    std::vector<observe::SoundEvent> sounds;
    // How often `activity` happened, for one buffer or for all.
    int count(observe::SoundActivity activity, uint32_t buffer = 0) const;
};

}  // namespace sound_files

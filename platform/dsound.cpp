// DirectSound on OpenAL Soft. Every device object and every buffer holds one reference to a
// single OpenAL device of the process, opened on the default device when the first reference
// is taken and closed when the last one goes (so a capturing backend sees its output
// complete); the silent device stays open instead, its mixer paused while idle. A buffer's
// OpenAL buffer and source are made when it first plays. A static buffer is an OpenAL buffer plus a source; its bytes are
// kept as the caller wrote them and handed to OpenAL, converted where OpenAL cannot take
// them natively, at each Unlock.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "messages.h"
#include "sound_source.h"
#include "windows_sound.h"

namespace {

// ---- OpenAL Soft, opened when a device is first made ----

// A process whose gauges never make a sound device is spared loading OpenAL Soft and its
// sound-system libraries at start. The calls below are these pointers, named as the
// library's functions, which they hide within this file.
#define OPENAL_CALLS(X)                                                                                             \
    X(LPALCOPENDEVICE, alcOpenDevice) X(LPALCCLOSEDEVICE, alcCloseDevice) X(LPALCCREATECONTEXT, alcCreateContext)   \
    X(LPALCDESTROYCONTEXT, alcDestroyContext) X(LPALCMAKECONTEXTCURRENT, alcMakeContextCurrent)                    \
    X(LPALCGETSTRING, alcGetString) X(LPALCISEXTENSIONPRESENT, alcIsExtensionPresent)                              \
    X(LPALCGETPROCADDRESS, alcGetProcAddress) X(LPALGETERROR, alGetError) X(LPALGENBUFFERS, alGenBuffers)          \
    X(LPALDELETEBUFFERS, alDeleteBuffers) X(LPALBUFFERDATA, alBufferData) X(LPALGENSOURCES, alGenSources)          \
    X(LPALDELETESOURCES, alDeleteSources) X(LPALSOURCEI, alSourcei) X(LPALSOURCEF, alSourcef)                      \
    X(LPALSOURCE3F, alSource3f) X(LPALGETSOURCEI, alGetSourcei) X(LPALSOURCEPLAY, alSourcePlay)                    \
    X(LPALSOURCESTOP, alSourceStop) X(LPALSOURCEREWIND, alSourceRewind)
#define OPENAL_POINTER(type, name) type name = nullptr;
OPENAL_CALLS(OPENAL_POINTER)
#undef OPENAL_POINTER

// True once every call is found; a library that cannot be opened is a machine without sound.
bool openal_loaded() {
    static const bool loaded = [] {
        void* library = dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        bool all = true;
#define OPENAL_FIND(type, name) all = (name = reinterpret_cast<type>(dlsym(library, #name))) && all;
        OPENAL_CALLS(OPENAL_FIND)
#undef OPENAL_FIND
        return all;
    }();
    return loaded;
}
#undef OPENAL_CALLS

// ---- The process's one OpenAL device ----

struct OpenAlDevice {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    int users = 0;
    // The silent device (OpenAL Soft's null output) writes nowhere, so nothing waits for it to
    // close: it stays open for the next user, which spares every reload the context's making,
    // and its mixer is paused while no source plays.
    // (The context is what costs: OpenAL Soft clears several megabytes for its voices.)
    bool silent = false;
    bool paused = false;
    LPALCDEVICEPAUSESOFT pause = nullptr;
    LPALCDEVICERESUMESOFT resume = nullptr;
    std::vector<ALuint> sources;  // every source made, to know when none plays
};
OpenAlDevice openal;

constexpr const char* silent_device_name = "No Output";

void resume_mixer() {
    if (!openal.paused) return;
    openal.resume(openal.device);
    openal.paused = false;
}

// Stops the silent device's mixer when it has nothing to mix: a thread that wakes dozens of
// times a second for nobody.
void pause_mixer_when_idle() {
    if (!openal.context || !openal.silent || openal.paused || !openal.pause) return;
    for (const ALuint source : openal.sources) {
        ALint state = AL_STOPPED;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (state == AL_PLAYING) return;
    }
    openal.pause(openal.device);
    openal.paused = true;
}

// The open device's context, made on first need; false when it cannot be had.
bool make_context() {
    if (openal.context) return true;
    if (!openal.device) return false;
    openal.context = alcCreateContext(openal.device, nullptr);
    if (openal.context && alcMakeContextCurrent(openal.context)) return true;
    if (openal.context) alcDestroyContext(openal.context);
    openal.context = nullptr;
    return false;
}

bool acquire_device() {
    if (!openal.device) {
        if (!openal_loaded()) return false;
        openal.device = alcOpenDevice(nullptr);
        if (!openal.device) return false;
        // Older OpenAL Soft names an open device by its full name only, newer by both.
        for (const ALCenum which : {ALC_DEVICE_SPECIFIER, ALC_ALL_DEVICES_SPECIFIER})
            if (const ALCchar* name = alcGetString(openal.device, which); name && std::strcmp(name, silent_device_name) == 0)
                openal.silent = true;
        if (openal.silent && alcIsExtensionPresent(openal.device, "ALC_SOFT_pause_device")) {
            openal.pause = reinterpret_cast<LPALCDEVICEPAUSESOFT>(alcGetProcAddress(openal.device, "alcDevicePauseSOFT"));
            openal.resume = reinterpret_cast<LPALCDEVICERESUMESOFT>(alcGetProcAddress(openal.device, "alcDeviceResumeSOFT"));
            if (!openal.pause || !openal.resume) openal.pause = nullptr, openal.resume = nullptr;
        }
        // The context is made with the device, the silent one's too: a device that writes
        // somewhere keeps its time from the start, and the context's megabytes, made at a first
        // sound long after loading, would look to the validator like a reload's leak.
        if (!make_context()) {
            alcCloseDevice(openal.device);
            openal = {};
            return false;
        }
        pause_mixer_when_idle();  // the silent device's mixer waits for a first sound
    }
    ++openal.users;
    return true;
}

void close_device() {
    if (openal.context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(openal.context);
    }
    alcCloseDevice(openal.device);
    openal = {};
}

void release_device() {
    if (openal.users == 0 || --openal.users > 0) return;
    if (openal.silent) {
        pause_mixer_when_idle();
        return;
    }
    // A device that writes somewhere (a capture file) is closed with its last user, so that
    // what it wrote is complete.
    close_device();
}

// The silent device kept open is closed as the process ends, before OpenAL Soft's own clean-up
// would complain of a device left open.
struct CloseAtExit {
    ~CloseAtExit() {
        if (openal.device) close_device();
    }
} close_at_exit;

// ---- Sound observers ----

observe::SoundSink sound_sink = nullptr;
void* sound_context = nullptr;
uint32_t buffers_made = 0;

// ---- Sample conversion ----

bool is_playable(const WAVEFORMATEX& format) {
    const unsigned bits = format.wBitsPerSample;
    return format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels >= 1 && format.nChannels <= 8 &&
           (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
           format.nBlockAlign == format.nChannels * bits / 8 && format.nSamplesPerSec >= 100 &&
           format.nSamplesPerSec <= 200000;
}

// One sample as a value from -1 to 1: 8-bit samples are unsigned, wider ones signed.
float sample_value(const uint8_t* sample, unsigned bits) {
    switch (bits) {
    case 8: return (sample[0] - 128) / 128.0f;
    case 16: return static_cast<int16_t>(sample[0] | sample[1] << 8) / 32768.0f;
    case 24: {
        const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(sample[0]) << 8 |
                                                   static_cast<uint32_t>(sample[1]) << 16 |
                                                   static_cast<uint32_t>(sample[2]) << 24);
        return static_cast<float>(value / 2147483648.0);
    }
    default: {
        int32_t value;
        std::memcpy(&value, sample, 4);
        return static_cast<float>(value / 2147483648.0);
    }
    }
}

int16_t to_int16(float value) {
    return static_cast<int16_t>(std::lround(std::clamp(value, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
}

// What OpenAL is given for a buffer's bytes: 8- and 16-bit mono and stereo as they are;
// wider samples become 16-bit, and more than two channels become stereo, the left side the
// mean of the even-numbered channels and the right side that of the odd-numbered ones.
struct OpenAlData {
    ALenum format = AL_FORMAT_MONO16;
    std::vector<uint8_t> bytes;
    unsigned frame_bytes = 2;
};

OpenAlData convert(const WAVEFORMATEX& format, const std::vector<uint8_t>& bytes) {
    const unsigned channels = format.nChannels, bits = format.wBitsPerSample;
    const size_t frames = bytes.size() / format.nBlockAlign;
    OpenAlData data;
    if (channels <= 2 && (bits == 8 || bits == 16)) {
        data.format = channels == 1 ? (bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16)
                                    : (bits == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16);
        data.frame_bytes = format.nBlockAlign;
        data.bytes.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(frames * format.nBlockAlign));
    } else {
        const unsigned out_channels = channels == 1 ? 1 : 2;
        data.format = out_channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        data.frame_bytes = 2 * out_channels;
        data.bytes.resize(frames * data.frame_bytes);
        for (size_t frame = 0; frame < frames; ++frame) {
            const uint8_t* in = bytes.data() + frame * format.nBlockAlign;
            float sums[2] = {0, 0};
            unsigned counts[2] = {0, 0};
            for (unsigned channel = 0; channel < channels; ++channel) {
                const unsigned side = out_channels == 1 ? 0 : channel % 2;
                sums[side] += sample_value(in + channel * (bits / 8), bits);
                ++counts[side];
            }
            for (unsigned side = 0; side < out_channels; ++side) {
                const int16_t value = to_int16(sums[side] / static_cast<float>(counts[side]));
                std::memcpy(data.bytes.data() + frame * data.frame_bytes + side * 2, &value, 2);
            }
        }
    }
    // OpenAL wants at least one frame: a silent one (8-bit silence is 128).
    if (data.bytes.empty()) {
        const bool eight_bit = data.format == AL_FORMAT_MONO8 || data.format == AL_FORMAT_STEREO8;
        data.bytes.assign(data.frame_bytes, eight_bit ? 128 : 0);
    }
    return data;
}

// ---- The buffer ----

class StaticBuffer final : public IDirectSoundBuffer {
public:
    StaticBuffer(const WAVEFORMATEX& format, DWORD bytes) : format_(format), bytes_(bytes, 0) {
        format_.cbSize = 0;
        serial_ = ++buffers_made;
        source_file_ = platform::last_riff_file();
    }

    // Takes a device reference; false when there is no device.
    bool open() {
        has_device_ = acquire_device();
        return has_device_;
    }

    ULONG WINAPI AddRef() override { return ++references_; }

    ULONG WINAPI Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT WINAPI GetStatus(LPDWORD status) override {
        if (!status) return DSERR_INVALIDPARAM;
        const bool now = playing();
        *status = now ? DSBSTATUS_PLAYING | (looping_ ? 0x4u : 0u) : 0;
        if (!now) pause_mixer_when_idle();
        return DS_OK;
    }

    HRESULT WINAPI Lock(DWORD offset, DWORD bytes, LPVOID* region1, LPDWORD bytes1, LPVOID* region2,
                        LPDWORD bytes2, DWORD flags) override {
        constexpr DWORD entire_buffer = 0x2, from_write_cursor = 0x1;
        if (!region1 || !bytes1 || locked_) return DSERR_INVALIDPARAM;
        if (flags & entire_buffer) bytes = size();
        if (flags & from_write_cursor) offset = 0;
        if (offset >= size() || bytes == 0 || bytes > size()) return DSERR_INVALIDPARAM;
        const DWORD first = std::min<DWORD>(bytes, size() - offset);
        *region1 = bytes_.data() + offset;
        *bytes1 = first;
        if (region2) *region2 = first < bytes ? bytes_.data() : nullptr;
        if (bytes2) *bytes2 = first < bytes ? bytes - first : 0;
        if (first < bytes && (!region2 || !bytes2)) return DSERR_INVALIDPARAM;
        locked_ = true;
        return DS_OK;
    }

    HRESULT WINAPI Unlock(LPVOID region1, DWORD bytes1, LPVOID region2, DWORD bytes2) override {
        if (!locked_ || !inside(region1, bytes1) || (region2 && !inside(region2, bytes2)))
            return DSERR_INVALIDPARAM;
        locked_ = false;
        if (!has_source_) return DS_OK;  // handed over when it first plays
        alGetError();
        upload();
        return alGetError() == AL_NO_ERROR ? DS_OK : DSERR_GENERIC;
    }

    HRESULT WINAPI Play(DWORD, DWORD, DWORD flags) override {
        if (!make_openal_objects()) return DSERR_GENERIC;
        looping_ = (flags & DSBPLAY_LOOPING) != 0;
        alSourcei(source_, AL_LOOPING, looping_ ? AL_TRUE : AL_FALSE);
        if (playing()) return DS_OK;
        resume_mixer();
        alGetError();
        alSourceRewind(source_);
        alSourcei(source_, AL_BYTE_OFFSET, openal_offset(position_));
        alSourcePlay(source_);
        position_ = 0;  // from here the source keeps the position; a sound that ends is back at 0
        if (alGetError() != AL_NO_ERROR) return DSERR_GENERIC;
        report(observe::SoundActivity::start);
        return DS_OK;
    }

    HRESULT WINAPI SetCurrentPosition(DWORD position) override {
        if (position >= size()) return DSERR_INVALIDPARAM;
        position -= position % format_.nBlockAlign;
        if (!playing()) {
            position_ = position;
            return DS_OK;
        }
        alSourcei(source_, AL_BYTE_OFFSET, openal_offset(position));
        report(observe::SoundActivity::rewind);
        return DS_OK;
    }

    HRESULT WINAPI SetVolume(LONG volume) override {
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        gain_ = volume == DSBVOLUME_MIN ? 0.0f : std::pow(10.0f, volume / 2000.0f);
        if (has_source_) alSourcef(source_, AL_GAIN, gain_);
        return DS_OK;
    }

    // Pan places a mono sound between left and right; OpenAL plays stereo sounds as they are.
    HRESULT WINAPI SetPan(LONG pan) override {
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
        panned_ = true;
        pan_x_ = pan / 10000.0f;
        if (has_source_) place();
        return DS_OK;
    }

    HRESULT WINAPI Stop() override {
        if (playing()) {
            ALint offset = 0;
            alGetSourcei(source_, AL_BYTE_OFFSET, &offset);
            position_ = std::min<DWORD>(static_cast<DWORD>(offset) / frame_bytes_ * format_.nBlockAlign, size() - 1);
            alSourceStop(source_);
        }
        pause_mixer_when_idle();
        report(observe::SoundActivity::stop);
        return DS_OK;
    }

private:
    ~StaticBuffer() {
        if (has_device_) report(observe::SoundActivity::released);
        if (has_source_) {
            alSourceStop(source_);
            alSourcei(source_, AL_BUFFER, 0);
            alDeleteSources(1, &source_);
            std::erase(openal.sources, source_);
        }
        if (al_buffer_) alDeleteBuffers(1, &al_buffer_);
        if (has_device_) release_device();
    }

    DWORD size() const { return static_cast<DWORD>(bytes_.size()); }

    bool inside(const void* region, DWORD bytes) const {
        const auto* start = static_cast<const uint8_t*>(region);
        return start >= bytes_.data() && start <= bytes_.data() + bytes_.size() &&
               bytes <= static_cast<size_t>(bytes_.data() + bytes_.size() - start);
    }

    // The OpenAL buffer and source, made when it first plays, with what was set meanwhile.
    bool make_openal_objects() {
        if (has_source_) return true;
        if (!has_device_ || !make_context()) return false;
        alGetError();
        if (!al_buffer_) alGenBuffers(1, &al_buffer_);
        if (alGetError() != AL_NO_ERROR) return false;
        alGenSources(1, &source_);
        if (alGetError() != AL_NO_ERROR) return false;
        has_source_ = true;
        openal.sources.push_back(source_);
        upload();
        alSourcef(source_, AL_GAIN, gain_);
        if (panned_) place();
        return alGetError() == AL_NO_ERROR;
    }

    void place() {
        alSourcei(source_, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source_, AL_POSITION, pan_x_, 0.0f, -std::sqrt(1.0f - pan_x_ * pan_x_));
    }

    bool playing() const {
        if (!has_source_) return false;
        ALint state = AL_STOPPED;
        alGetSourcei(source_, AL_SOURCE_STATE, &state);
        return state == AL_PLAYING;
    }

    // A position in this buffer's bytes as a byte offset of what OpenAL was given.
    ALint openal_offset(DWORD position) const {
        return static_cast<ALint>(position / format_.nBlockAlign * frame_bytes_);
    }

    // Hands the bytes to OpenAL; the source lets go of its buffer while it is refilled.
    void upload() {
        const OpenAlData data = convert(format_, bytes_);
        frame_bytes_ = data.frame_bytes;
        alSourceStop(source_);
        alSourcei(source_, AL_BUFFER, 0);
        alBufferData(al_buffer_, data.format, data.bytes.data(), static_cast<ALsizei>(data.bytes.size()),
                     static_cast<ALsizei>(format_.nSamplesPerSec));
        alSourcei(source_, AL_BUFFER, static_cast<ALint>(al_buffer_));
    }

public:
    void report(observe::SoundActivity activity) const {
        if (!sound_sink) return;
        const observe::SoundEvent event{activity,          serial_,           size(),
                                         format_.nSamplesPerSec, format_.nChannels, format_.wBitsPerSample,
                                         source_file_.c_str()};
        sound_sink(event, sound_context);
    }

private:
    WAVEFORMATEX format_;
    std::vector<uint8_t> bytes_;
    ULONG references_ = 1;
    uint32_t serial_ = 0;
    std::string source_file_;  // the sound file it was made for
    bool has_device_ = false, has_source_ = false, locked_ = false, looping_ = false;
    ALuint al_buffer_ = 0, source_ = 0;
    unsigned frame_bytes_ = 1;
    float gain_ = 1.0f;  // what SetVolume and SetPan set, kept for the source made at first play
    bool panned_ = false;
    float pan_x_ = 0.0f;
    DWORD position_ = 0;  // where Play starts a stopped buffer
};

// ---- The device object ----

class SoundDevice final : public IDirectSound {
public:
    ULONG WINAPI AddRef() override { return ++references_; }

    ULONG WINAPI Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
            release_device();
        }
        return left;
    }

    HRESULT WINAPI CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer,
                                     LPUNKNOWN outer) override {
        constexpr DWORD primary_buffer = 0x1;
        // The system takes exactly the record of the first version (five words, the format
        // address at the machine's width) or the later one, which adds a 16-byte identifier.
        constexpr DWORD first_description = sizeof(DSBUFFERDESC), later_description = first_description + 16;
        if (!buffer) return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (!description || outer ||
            (description->dwSize != first_description && description->dwSize != later_description) ||
            (description->dwFlags & primary_buffer) || !description->lpwfxFormat)
            return DSERR_INVALIDPARAM;
        if (!is_playable(*description->lpwfxFormat)) return DSERR_BADFORMAT;
        if (description->dwBufferBytes < DSBSIZE_MIN || description->dwBufferBytes > DSBSIZE_MAX)
            return DSERR_INVALIDPARAM;
        auto* made = new (std::nothrow) StaticBuffer(*description->lpwfxFormat, description->dwBufferBytes);
        if (!made) return DSERR_OUTOFMEMORY;
        if (!made->open()) {
            made->Release();
            return DSERR_GENERIC;
        }
        *buffer = made;
        made->report(observe::SoundActivity::made);
        return DS_OK;
    }

    HRESULT WINAPI SetCooperativeLevel(HWND, DWORD level) override {
        return level >= 1 && level <= 4 ? DS_OK : DSERR_INVALIDPARAM;
    }

private:
    ~SoundDevice() = default;
    ULONG references_ = 1;
};

}  // namespace

namespace observe {

void set_sound_sink(SoundSink sink, void* context) {
    sound_sink = sink;
    sound_context = context;
}

}  // namespace observe

extern "C" HRESULT WINAPI DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* sound, LPUNKNOWN outer) {
    if (!sound) return DSERR_INVALIDPARAM;
    *sound = nullptr;
    if (device || outer) return DSERR_INVALIDPARAM;
    if (!acquire_device()) return DSERR_NODRIVER;
    auto* made = new (std::nothrow) SoundDevice;
    if (!made) {
        release_device();
        return DSERR_OUTOFMEMORY;
    }
    *sound = made;
    return DS_OK;
}

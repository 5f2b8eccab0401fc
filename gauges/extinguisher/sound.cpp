// The sound player on DirectSound. All clips share one device object, made by the first
// load and released when the last clip that uses it is unloaded, so that every clip's
// buffer stays usable until its own unload whatever the order of loads and unloads.
#include "sound.h"

#include <cstddef>
#include <cstring>

#include "wave_reader.h"

namespace {

constexpr const char* load_caption = "Soundlib-Fehler";
constexpr const char* play_caption = "Direct Sound Error";

// The buffer description of the first version: five words, 20 bytes on the 32-bit system;
// on a 64-bit one the format address is 8 bytes wide and aligned, 24 bytes in all.
constexpr DWORD buffer_description_size = offsetof(DSBUFFERDESC, lpwfxFormat) + sizeof(LPWAVEFORMATEX);
static_assert(sizeof(void*) != 4 || buffer_description_size == 20);
constexpr DWORD static_buffer_flags = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;

LPDIRECTSOUND sound_device = nullptr;
int sound_device_users = 0;  // clips whose buffer was made on sound_device

void load_failed(HWND owner, const char* text) { MessageBoxA(owner, text, load_caption, MB_ICONERROR); }

void release_device_use() {
    if (sound_device_users > 0 && --sound_device_users == 0 && sound_device) {
        sound_device->Release();
        sound_device = nullptr;
    }
}

// Frees a clip's blocks and the clip; its buffer and device use are released before.
void free_clip(SoundClip* clip) {
    if (clip->format) GlobalFree(clip->format);
    if (clip->samples) GlobalFree(clip->samples);
    GlobalFree(clip);
}

// Takes a use of the shared device, making it if there is none; false without a message.
bool acquire_device_use(HWND owner) {
    if (!sound_device && FAILED(DirectSoundCreate(nullptr, &sound_device, nullptr))) {
        sound_device = nullptr;
        return false;
    }
    ++sound_device_users;
    sound_device->SetCooperativeLevel(owner, DSSCL_NORMAL);
    return true;
}

// Makes the clip's static buffer and copies its samples in; false without a message.
bool fill_buffer(SoundClip* clip) {
    DSBUFFERDESC description;
    std::memset(&description, 0, sizeof description);
    description.dwSize = buffer_description_size;
    description.dwFlags = static_buffer_flags;
    description.dwBufferBytes = clip->sample_size;
    description.lpwfxFormat = clip->format;
    if (FAILED(sound_device->CreateSoundBuffer(&description, &clip->buffer, nullptr))) {
        clip->buffer = nullptr;
        return false;
    }
    LPVOID region = nullptr;
    DWORD region_bytes = 0;
    if (FAILED(clip->buffer->Lock(0, clip->sample_size, &region, &region_bytes, nullptr, nullptr, 0)))
        return false;
    std::memcpy(region, clip->samples, region_bytes < clip->sample_size ? region_bytes : clip->sample_size);
    return SUCCEEDED(clip->buffer->Unlock(region, region_bytes, nullptr, 0)) &&
           SUCCEEDED(clip->buffer->SetVolume(0)) && SUCCEEDED(clip->buffer->SetPan(0));
}

// Releases the clip's buffer and its use of the device.
void release_buffer(SoundClip* clip) {
    if (clip->buffer) {
        clip->buffer->Stop();
        clip->buffer->Release();
        clip->buffer = nullptr;
    }
}

}  // namespace

SoundClip* load_sound(HWND owner, const char* path) {
    if (!is_pcm_wave(path)) {
        load_failed(owner, "Sound-File ungueltig\n");
        return nullptr;
    }
    auto* clip = static_cast<SoundClip*>(GlobalAlloc(GPTR, sizeof(SoundClip)));
    if (!clip) {
        load_failed(owner, "Kann keinen Speicher allokieren");
        return nullptr;
    }
    if (load_wave_file(path, &clip->sample_size, &clip->format, &clip->samples) != 0) {
        load_failed(owner, "Ungueltiges Format oder nicht genuegend Speicher");
        free_clip(clip);
        return nullptr;
    }
    DWORD largest_format = 0;
    if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest_format) != 0) {
        load_failed(owner, "ACM Metrics failed, aborting");
        free_clip(clip);
        return nullptr;
    }
    if (!acquire_device_use(owner)) {
        free_clip(clip);
        return nullptr;
    }
    if (!fill_buffer(clip)) {
        release_buffer(clip);
        release_device_use();
        free_clip(clip);
        return nullptr;
    }
    return clip;
}

int32_t play_sound(HWND owner, SoundClip* clip) {
    if (!clip) return -1;
    DWORD status = 0;
    if (SUCCEEDED(clip->buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING)) {
        const HRESULT result = clip->buffer->SetCurrentPosition(0);
        if (FAILED(result)) {
            MessageBoxA(owner, "Cannot set current position", play_caption, MB_OK);
            return result;
        }
        return 0;
    }
    const HRESULT result = clip->buffer->Play(0, 0, 0);
    if (FAILED(result)) {
        MessageBoxA(owner, "Cannot start playing", play_caption, MB_OK);
        return result;
    }
    clip->playing = 1;
    return 0;
}

int32_t stop_sound(HWND owner, SoundClip* clip) {
    if (!clip) return -1;
    if (!clip->playing) return 0;
    HRESULT result = clip->buffer->Stop();
    if (FAILED(result)) {
        MessageBoxA(owner, "Cannot stop sound", play_caption, MB_OK);
        return result;
    }
    clip->playing = 0;
    result = clip->buffer->SetCurrentPosition(0);
    if (FAILED(result)) {
        MessageBoxA(owner, "Cannot set current position", play_caption, MB_OK);
        return result;
    }
    return 0;
}

void unload_sound(HWND, SoundClip* clip) {
    if (!clip) return;
    release_buffer(clip);
    release_device_use();
    free_clip(clip);
}

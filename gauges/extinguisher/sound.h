// The fire bell sound player: a PCM WAVE file loaded whole into a static sound buffer,
// played once (or started over while it plays), stopped and released. Failures are
// reported in message boxes owned by the caller's window: load failures under
// "Soundlib-Fehler", playback failures under "Direct Sound Error".
#pragma once

#include <cstdint>

#include "system_sound.h"

// One loaded sound. Made by load_sound, owned by the caller until unload_sound.
struct SoundClip {
    BYTE* samples;              // the data chunk's contents
    UINT sample_size;           // bytes in `samples`
    WAVEFORMATEX* format;       // the format block, with its extra bytes
    int32_t playing;            // set by play_sound, cleared by stop_sound
    LPDIRECTSOUNDBUFFER buffer; // holds a copy of the samples
};

// The clip of a PCM WAVE file (path of at most 255 characters), or null.
SoundClip* load_sound(HWND owner, const char* path);
// 0, or -1 for no clip, or the sound device's error.
int32_t play_sound(HWND owner, SoundClip* clip);
// 0 (also for a clip not marked playing), or -1 for no clip, or the sound device's error.
int32_t stop_sound(HWND owner, SoundClip* clip);
// Releases the clip and everything it holds; no clip does nothing.
void unload_sound(HWND owner, SoundClip* clip);

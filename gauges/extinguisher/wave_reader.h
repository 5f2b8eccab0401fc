// Reading RIFF WAVE files through the multimedia file I/O functions: the format block and
// the complete contents of the data chunk. Every function returns 0 on success or one of
// the result codes below (or the code a file I/O function returned).
#pragma once

#include <cstddef>
#include <cstdint>

#include "system_sound.h"

namespace wave {

inline constexpr uint32_t no_memory = 0xE000;         // a memory block could not be allocated
inline constexpr uint32_t cannot_open = 0xE100;       // the file could not be opened
inline constexpr uint32_t bad_format = 0xE101;        // not RIFF WAVE, short format chunk or extra bytes
inline constexpr uint32_t short_format = 0xE102;      // the format record was not read whole
inline constexpr uint32_t short_data = 0xE103;        // the data chunk ended before its size
inline constexpr uint32_t no_buffer_state = 1;        // the file's I/O buffer state was not had

// The longest path the reader takes; a longer one is refused like an unreadable file.
inline constexpr size_t longest_path = 255;

}  // namespace wave

// Opens a WAVE file and reads its format block (a WAVEFORMATEX with its extra bytes, in one
// global memory block). On success the file stands after the format chunk; on failure
// nothing stays open or allocated.
uint32_t open_wave(const char* path, HMMIO* file, WAVEFORMATEX** format, MMCKINFO* riff_chunk);

// Frees the format block and closes the file; either may be absent. Both are emptied.
uint32_t close_wave(HMMIO* file, WAVEFORMATEX** format);

// Finds the data chunk anywhere inside the RIFF chunk and enters it.
uint32_t find_wave_data(HMMIO file, MMCKINFO* data_chunk, const MMCKINFO* riff_chunk);

// Reads up to `count` bytes of the entered data chunk, lowering the chunk's remaining size.
uint32_t read_wave_data(HMMIO file, UINT count, BYTE* destination, MMCKINFO* data_chunk, UINT* bytes_read);

// Reads a whole WAVE file: its format block and its samples, each in a global memory block
// the caller frees.
uint32_t load_wave_file(const char* path, UINT* sample_size, WAVEFORMATEX** format, BYTE** samples);

// True for a readable WAVE file in plain PCM (format tag 1).
bool is_pcm_wave(const char* path);

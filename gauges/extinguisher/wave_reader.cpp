// The WAVE file reader. Sizes announced by a file are trusted only as far as the file's own
// bytes go: nothing is read outside the file and no block is larger than the file warrants.
#include "wave_reader.h"

#include <cstring>

namespace {

const FOURCC riff_id = mmioFOURCC('R', 'I', 'F', 'F');
const FOURCC wave_id = mmioFOURCC('W', 'A', 'V', 'E');
const FOURCC format_id = mmioFOURCC('f', 'm', 't', ' ');
const FOURCC data_id = mmioFOURCC('d', 'a', 't', 'a');

// The format chunk's fixed part: the PCM format record, then the 16-bit extra size.
constexpr LONG pcm_record_bytes = 16;
constexpr LONG extra_size_bytes = 2;

// Copies a path of at most wave::longest_path characters into `copy`; false for a longer
// (or absent) one.
bool copy_path(const char* path, char (&copy)[wave::longest_path + 1]) {
    if (!path) return false;
    size_t length = 0;
    while (length <= wave::longest_path && path[length] != '\0') ++length;
    if (length > wave::longest_path) return false;
    std::memcpy(copy, path, length + 1);
    return true;
}

// The bytes of the file from `offset` to its end.
DWORD bytes_after(HMMIO file, DWORD offset) {
    const LONG end = mmioSeek(file, 0, SEEK_END);
    mmioSeek(file, static_cast<LONG>(offset), SEEK_SET);
    return end > 0 && static_cast<DWORD>(end) > offset ? static_cast<DWORD>(end) - offset : 0;
}

// Reads the format block of the entered format chunk into a new block.
uint32_t read_format(HMMIO file, const MMCKINFO& chunk, WAVEFORMATEX** format) {
    WAVEFORMATEX record{};
    if (mmioRead(file, reinterpret_cast<HPSTR>(&record), pcm_record_bytes) != pcm_record_bytes)
        return wave::short_format;
    // The extra size is read only from the chunk's own bytes: a format chunk of 16 bytes has
    // none, and the next chunk's header is not it.
    WORD extra = 0;
    if (record.wFormatTag != WAVE_FORMAT_PCM && chunk.cksize >= DWORD(pcm_record_bytes + extra_size_bytes) &&
        mmioRead(file, reinterpret_cast<HPSTR>(&extra), extra_size_bytes) != extra_size_bytes)
        return wave::short_format;
    // Extra bytes beyond the chunk or the file cannot be there: refused before anything is
    // allocated.
    const DWORD room = chunk.cksize > 18 ? chunk.cksize - 18 : 0;
    if (extra > room || extra > bytes_after(file, static_cast<DWORD>(mmioSeek(file, 0, SEEK_CUR))))
        return wave::bad_format;

    *format = static_cast<WAVEFORMATEX*>(GlobalAlloc(GPTR, sizeof(WAVEFORMATEX) + extra));
    if (!*format) return wave::no_memory;
    std::memcpy(*format, &record, pcm_record_bytes);
    (*format)->cbSize = extra;
    if (extra != 0 &&
        mmioRead(file, reinterpret_cast<HPSTR>(*format) + sizeof(WAVEFORMATEX), extra) != LONG{extra})
        return wave::bad_format;
    return 0;
}

}  // namespace

uint32_t open_wave(const char* path, HMMIO* file, WAVEFORMATEX** format, MMCKINFO* riff_chunk) {
    *file = nullptr;
    *format = nullptr;
    char name[wave::longest_path + 1];
    if (!copy_path(path, name)) return wave::cannot_open;
    HMMIO opened = mmioOpenA(name, nullptr, MMIO_ALLOCBUF | MMIO_READ);
    if (!opened) return wave::cannot_open;

    WAVEFORMATEX* block = nullptr;
    auto fail = [&](uint32_t result) {
        close_wave(&opened, &block);
        return result;
    };
    if (const MMRESULT result = mmioDescend(opened, riff_chunk, nullptr, 0)) return fail(result);
    if (riff_chunk->ckid != riff_id || riff_chunk->fccType != wave_id) return fail(wave::bad_format);

    MMCKINFO chunk{};
    chunk.ckid = format_id;
    if (const MMRESULT result = mmioDescend(opened, &chunk, riff_chunk, MMIO_FINDCHUNK)) return fail(result);
    if (chunk.cksize < static_cast<DWORD>(pcm_record_bytes)) return fail(wave::bad_format);
    if (const uint32_t result = read_format(opened, chunk, &block)) return fail(result);
    if (const MMRESULT result = mmioAscend(opened, &chunk, 0)) return fail(result);

    *file = opened;
    *format = block;
    return 0;
}

uint32_t close_wave(HMMIO* file, WAVEFORMATEX** format) {
    if (format && *format) {
        GlobalFree(*format);
        *format = nullptr;
    }
    if (file && *file) {
        mmioClose(*file, 0);
        *file = nullptr;
    }
    return 0;
}

uint32_t find_wave_data(HMMIO file, MMCKINFO* data_chunk, const MMCKINFO* riff_chunk) {
    // The first sub-chunk follows the form type.
    mmioSeek(file, static_cast<LONG>(riff_chunk->dwDataOffset + 4), SEEK_SET);
    data_chunk->ckid = data_id;
    return mmioDescend(file, data_chunk, riff_chunk, MMIO_FINDCHUNK);
}

uint32_t read_wave_data(HMMIO file, UINT count, BYTE* destination, MMCKINFO* data_chunk, UINT* bytes_read) {
    *bytes_read = 0;
    MMIOINFO info{};
    if (mmioGetInfo(file, &info, 0) != 0) return wave::no_buffer_state;
    if (count > data_chunk->cksize) count = data_chunk->cksize;
    data_chunk->cksize -= count;

    for (UINT done = 0; done < count;) {
        if (info.pchNext == info.pchEndRead) {
            if (const MMRESULT result = mmioAdvance(file, &info, MMIO_READ)) return result;
            if (info.pchNext == info.pchEndRead) return wave::short_data;
        }
        const UINT run = static_cast<UINT>(info.pchEndRead - info.pchNext) < count - done
                             ? static_cast<UINT>(info.pchEndRead - info.pchNext)
                             : count - done;
        std::memcpy(destination + done, info.pchNext, run);
        info.pchNext += run;
        done += run;
    }
    if (const MMRESULT result = mmioSetInfo(file, &info, 0)) return result;
    *bytes_read = count;
    return 0;
}

uint32_t load_wave_file(const char* path, UINT* sample_size, WAVEFORMATEX** format, BYTE** samples) {
    *sample_size = 0;
    *samples = nullptr;
    HMMIO file = nullptr;
    MMCKINFO riff_chunk{};
    if (const uint32_t result = open_wave(path, &file, format, &riff_chunk)) return result;

    auto fail = [&](uint32_t result) {
        if (*samples) GlobalFree(*samples);
        *samples = nullptr;
        close_wave(&file, format);
        return result;
    };
    MMCKINFO data_chunk{};
    if (const uint32_t result = find_wave_data(file, &data_chunk, &riff_chunk)) return fail(result);
    // A data chunk announcing more bytes than the file holds ends early: known before a
    // block of the announced size is asked for.
    if (data_chunk.cksize > bytes_after(file, data_chunk.dwDataOffset)) return fail(wave::short_data);

    *samples = static_cast<BYTE*>(GlobalAlloc(GPTR, data_chunk.cksize));
    if (!*samples) return fail(wave::no_memory);
    UINT read = 0;
    if (const uint32_t result = read_wave_data(file, data_chunk.cksize, *samples, &data_chunk, &read))
        return fail(result);
    *sample_size = read;
    close_wave(&file, nullptr);
    return 0;
}

bool is_pcm_wave(const char* path) {
    HMMIO file = nullptr;
    WAVEFORMATEX* format = nullptr;
    MMCKINFO riff_chunk{};
    const bool pcm = open_wave(path, &file, &format, &riff_chunk) == 0 && format->wFormatTag == WAVE_FORMAT_PCM;
    close_wave(&file, &format);
    return pcm;
}

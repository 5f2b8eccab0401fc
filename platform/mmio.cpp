// Multimedia file I/O for RIFF files: buffered reading on standard C++ I/O. A file keeps one
// I/O buffer; mmioGetInfo lends its state to the caller, who may read straight from it and
// refill it with mmioAdvance, and mmioSetInfo takes it back.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "sound_source.h"
#include "windows_sound.h"

struct MMIO_FILE {
    std::ifstream in;
    int64_t size = 0;
    std::vector<char> buffer;
    MMIOINFO info{};
};

namespace {

constexpr int64_t largest_offset = std::numeric_limits<LONG>::max();
const FOURCC riff_id = mmioFOURCC('R', 'I', 'F', 'F');
const FOURCC list_id = mmioFOURCC('L', 'I', 'S', 'T');

int64_t buffered_bytes(const MMIOINFO& info) { return info.pchEndRead - info.pchBuffer; }

// The file offset of the next byte to read.
int64_t position(const MMIOINFO& info) { return int64_t{info.lBufOffset} + (info.pchNext - info.pchBuffer); }

// True when `info` describes this file's buffer with its next byte inside what was read.
bool is_own_buffer(const MMIO_FILE& file, const MMIOINFO& info) {
    return info.pchBuffer == file.info.pchBuffer && info.pchEndRead == file.info.pchEndRead &&
           info.pchNext >= info.pchBuffer && info.pchNext <= info.pchEndRead;
}

// Refills the buffer with the bytes from `offset` on (none past the end of the file).
bool fill(MMIO_FILE& file, int64_t offset) {
    MMIOINFO& info = file.info;
    info.lBufOffset = static_cast<LONG>(offset);
    info.pchNext = info.pchEndRead = info.pchBuffer;
    const int64_t wanted = std::min<int64_t>(info.cchBuffer, std::max<int64_t>(file.size - offset, 0));
    if (wanted > 0) {
        file.in.clear();
        file.in.seekg(offset);
        file.in.read(info.pchBuffer, wanted);
        const auto got = file.in.gcount();
        if (got != wanted) return false;
        info.pchEndRead = info.pchBuffer + got;
    }
    info.lDiskOffset = static_cast<LONG>(offset + buffered_bytes(info));
    return true;
}

// Moves the next byte to `offset`, keeping the buffer when the offset lies inside it.
void move_to(MMIO_FILE& file, int64_t offset) {
    MMIOINFO& info = file.info;
    if (offset >= info.lBufOffset && offset <= info.lBufOffset + buffered_bytes(info)) {
        info.pchNext = info.pchBuffer + (offset - info.lBufOffset);
        return;
    }
    info.lBufOffset = static_cast<LONG>(offset);
    info.pchNext = info.pchEndRead = info.pchBuffer;
    info.lDiskOffset = static_cast<LONG>(offset);
}

bool read_word(MMIO_FILE& file, DWORD& word) {
    char bytes[4];
    if (mmioRead(&file, bytes, 4) != 4) return false;
    std::memcpy(&word, bytes, 4);
    return true;
}

// Reads the chunk header at the current position and leaves the position at its data
// (after the form type of a RIFF or LIST chunk).
MMRESULT read_chunk_header(MMIO_FILE& file, MMCKINFO& chunk) {
    const int64_t start = position(file.info);
    if (start + 8 > largest_offset) return MMIOERR_CHUNKNOTFOUND;
    if (!read_word(file, chunk.ckid) || !read_word(file, chunk.cksize)) return MMIOERR_CHUNKNOTFOUND;
    chunk.dwDataOffset = static_cast<DWORD>(start + 8);
    chunk.dwFlags = 0;
    chunk.fccType = 0;
    if ((chunk.ckid == riff_id || chunk.ckid == list_id) && !read_word(file, chunk.fccType))
        return MMIOERR_CHUNKNOTFOUND;
    return MMSYSERR_NOERROR;
}

// Where the chunk ends, its pad byte included.
int64_t chunk_end(const MMCKINFO& chunk) {
    return int64_t{chunk.dwDataOffset} + chunk.cksize + (chunk.cksize & 1);
}

}  // namespace

extern "C" {

HMMIO WINAPI mmioOpenA(LPSTR path, LPMMIOINFO info, DWORD flags) {
    auto fail = [info](UINT reason) -> HMMIO {
        if (info) info->wErrorRet = reason;
        return nullptr;
    };
    if (!path) return fail(MMIOERR_FILENOTFOUND);
    // Only reading is supported; a buffer is always allocated.
    if ((flags & ~MMIO_ALLOCBUF) != MMIO_READ) return fail(MMIOERR_CANNOTOPEN);

    std::string name(path);
    for (char& c : name)
        if (c == '\\') c = '/';
    std::error_code error;
    if (!std::filesystem::is_regular_file(name, error)) return fail(MMIOERR_FILENOTFOUND);
    platform::note_riff_file(name);

    auto* file = new (std::nothrow) MMIO_FILE;
    if (!file) return fail(MMIOERR_OUTOFMEMORY);
    file->in.open(name, std::ios::binary);
    file->in.seekg(0, std::ios::end);
    file->size = file->in ? static_cast<int64_t>(file->in.tellg()) : -1;
    // Offsets are LONGs: larger files cannot be addressed.
    if (!file->in || file->size < 0 || file->size > largest_offset) {
        delete file;
        return fail(MMIOERR_CANNOTOPEN);
    }
    file->buffer.resize(MMIO_DEFAULTBUFFER);
    MMIOINFO& own = file->info;
    own.dwFlags = flags;
    own.cchBuffer = MMIO_DEFAULTBUFFER;
    own.pchBuffer = own.pchNext = own.pchEndRead = own.pchEndWrite = file->buffer.data();
    own.hmmio = file;
    if (info) info->wErrorRet = MMSYSERR_NOERROR;
    return file;
}

MMRESULT WINAPI mmioClose(HMMIO file, UINT) {
    if (!file) return MMSYSERR_INVALHANDLE;
    delete file;
    return MMSYSERR_NOERROR;
}

LONG WINAPI mmioRead(HMMIO file, HPSTR destination, LONG count) {
    if (!file || count < 0 || (count > 0 && !destination)) return -1;
    MMIOINFO& info = file->info;
    LONG done = 0;
    while (done < count) {
        if (info.pchNext == info.pchEndRead) {
            if (!fill(*file, position(info))) return -1;
            if (info.pchNext == info.pchEndRead) break;  // end of the file
        }
        const LONG part = static_cast<LONG>(std::min<int64_t>(count - done, info.pchEndRead - info.pchNext));
        std::memcpy(destination + done, info.pchNext, static_cast<size_t>(part));
        info.pchNext += part;
        done += part;
    }
    return done;
}

LONG WINAPI mmioSeek(HMMIO file, LONG offset, int origin) {
    if (!file) return -1;
    int64_t target = offset;
    if (origin == SEEK_CUR)
        target += position(file->info);
    else if (origin == SEEK_END)
        target += file->size;
    else if (origin != SEEK_SET)
        return -1;
    if (target < 0 || target > largest_offset) return -1;
    move_to(*file, target);
    return static_cast<LONG>(target);
}

MMRESULT WINAPI mmioGetInfo(HMMIO file, LPMMIOINFO info, UINT) {
    if (!file) return MMSYSERR_INVALHANDLE;
    if (!info) return MMSYSERR_INVALPARAM;
    *info = file->info;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI mmioSetInfo(HMMIO file, LPCMMIOINFO info, UINT) {
    if (!file) return MMSYSERR_INVALHANDLE;
    if (!info || !is_own_buffer(*file, *info)) return MMSYSERR_INVALPARAM;
    file->info.pchNext = info->pchNext;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI mmioAdvance(HMMIO file, LPMMIOINFO info, UINT flags) {
    if (!file) return MMSYSERR_INVALHANDLE;
    if (flags != MMIO_READ) return MMSYSERR_INVALFLAG;
    if (!info || !is_own_buffer(*file, *info) || info->lBufOffset != file->info.lBufOffset)
        return MMSYSERR_INVALPARAM;
    if (!fill(*file, position(*info))) return MMIOERR_CANNOTREAD;
    *info = file->info;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI mmioDescend(HMMIO file, LPMMCKINFO chunk, LPCMMCKINFO parent, UINT flags) {
    if (!file) return MMSYSERR_INVALHANDLE;
    if (!chunk) return MMSYSERR_INVALPARAM;
    if (flags == 0) return read_chunk_header(*file, *chunk);
    if (flags != MMIO_FINDCHUNK && flags != MMIO_FINDRIFF && flags != MMIO_FINDLIST) return MMSYSERR_INVALFLAG;

    const FOURCC wanted_id = flags == MMIO_FINDRIFF ? riff_id : flags == MMIO_FINDLIST ? list_id : chunk->ckid;
    const FOURCC wanted_type = chunk->fccType;
    const int64_t limit = parent ? chunk_end(*parent) : file->size;
    for (;;) {
        if (position(file->info) + 8 > limit) return MMIOERR_CHUNKNOTFOUND;
        MMCKINFO found{};
        if (const MMRESULT result = read_chunk_header(*file, found)) return result;
        if (found.ckid == wanted_id && (flags == MMIO_FINDCHUNK || found.fccType == wanted_type)) {
            *chunk = found;
            return MMSYSERR_NOERROR;
        }
        const int64_t next = chunk_end(found);
        if (next > largest_offset) return MMIOERR_CHUNKNOTFOUND;
        move_to(*file, next);
    }
}

MMRESULT WINAPI mmioAscend(HMMIO file, LPMMCKINFO chunk, UINT) {
    if (!file) return MMSYSERR_INVALHANDLE;
    if (!chunk) return MMSYSERR_INVALPARAM;
    const int64_t end = chunk_end(*chunk);
    if (end > largest_offset) return MMIOERR_CANNOTSEEK;
    move_to(*file, end);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmMetrics(HACMOBJ object, UINT metric, LPVOID metric_out) {
    if (object || metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
    if (!metric_out) return MMSYSERR_INVALPARAM;
    // The largest format block the platform knows: a WAVEFORMATEX with 22 extra bytes.
    const DWORD largest = sizeof(WAVEFORMATEX) + 22;
    std::memcpy(metric_out, &largest, sizeof largest);
    return MMSYSERR_NOERROR;
}

}  // extern "C"

namespace platform {

namespace {
std::string riff_file_read_last;
}  // namespace

void note_riff_file(const std::string& path) { riff_file_read_last = path; }
const std::string& last_riff_file() { return riff_file_read_last; }

}  // namespace platform

/*
 * Builds WAVE files byte by byte for the sound tests, writes them into a scratch folder that is
 * the current directory while a ScratchDir lives, and points OpenAL Soft at a wave backend whose
 * output is read back here. chunk and format_body produce the pieces that riff wraps, and
 * plain_wave chains all three. use_wave_backend sets the shared capture_file, which
 * capture_complete and captured_left read, so they need it to have run first. PlatformLog installs
 * itself as the context of both observe sinks for its whole life and clears them when destroyed.
 */
#include "sound_files.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "test_support.h"

namespace sound_files {
namespace {

// Little-endian, lowest byte first, as RIFF stores numbers: 0x12345678 gives the bytes 78 56 34
// 12.
std::string word32(uint32_t value) {
    return {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}
std::string word16(uint16_t value) { return {char(value), char(value >> 8)}; }

// Empty until use_wave_backend sets it; the capture readers below open whatever it names.
std::filesystem::path capture_file;

std::filesystem::path make_temp_dir(const char* stem) {
    // mkdtemp replaces the trailing six X's in place, so after the call the pattern string is the
    // new folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
    return pattern;
}

}  // namespace

std::string chunk(const std::string& id, const std::string& body, std::optional<uint32_t> size, bool pad) {
    // A given size is written as is, even when it differs from the body, and the pad byte is never
    // counted: chunk("junk", "abc") is "junk", 3, "abc", then one zero byte, 12 bytes in all.
    std::string bytes = id + word32(size.value_or(static_cast<uint32_t>(body.size()))) + body;
    if (pad && body.size() % 2) bytes += '\0';
    return bytes;
}

std::string riff(const std::vector<std::string>& chunks, const std::string& form, std::optional<uint32_t> size) {
    std::string body = form;
    for (const auto& c : chunks) body += c;
    // The default size counts the form and every chunk, that is, everything after the 8-byte RIFF
    // header.
    return "RIFF" + word32(size.value_or(static_cast<uint32_t>(body.size()))) + body;
}

std::string format_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                        std::optional<uint16_t> extra_size, const std::string& extra) {
    // Bytes per frame: 2 channels of 16 bits give 4, so at 44100 per second the byte rate is
    // 176400.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    std::string body = word16(tag) + word16(channels) + word32(rate) + word32(rate * align) + word16(align) + word16(bits);
    // With extra_size 0 the body grows from 16 to 18 bytes; without it the extra field is left out
    // entirely.
    if (extra_size) body += word16(*extra_size) + extra;
    return body;
}

std::string samples16(size_t count) {
    std::string bytes;
    // (i % 50) * 400 - 10000 climbs from -10000 to 9600 in steps of 400 and then starts over; the
    // unsigned wrap and the cast to 16 bits leave the two's-complement pattern of the negative
    // values.
    for (size_t i = 0; i < count; ++i) bytes += word16(static_cast<uint16_t>((i % 50) * 400 - 10000));
    return bytes;
}

std::string plain_wave(const std::string& data, uint16_t channels, uint32_t rate, uint16_t bits) {
    return riff({chunk("fmt ", format_body(1, channels, rate, bits)), chunk("data", data)});
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed write leaves the stream failed, so flush reports a write error as well as a flush
    // error.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

ScratchDir::ScratchDir() : path_(make_temp_dir("fire-sound")), previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code error;
    // The error_code overloads keep the destructor from throwing; leaving the folder before
    // removing it means the process is not left inside a deleted directory.
    std::filesystem::current_path(previous_, error);
    std::filesystem::remove_all(path_, error);
}

std::string ScratchDir::put(const std::string& name, const std::string& bytes) const {
    write_file(path_ / name, bytes);
    // The bare name is enough for callers because the folder is the current directory.
    return name;
}

void ScratchDir::link_sounds() const {
    // create_directory_symlink throws if a Sound entry already exists there, so a second call on
    // one folder fails.
    std::filesystem::create_directory_symlink(test_support::binary_dir() / "Sound", path_ / "Sound");
}

void use_wave_backend() {
    // call_once makes the configuration happen once per process, even when called from several
    // tests or threads.
    static std::once_flag once;
    std::call_once(once, [] {
        const auto folder = make_temp_dir("fire-capture");
        capture_file = folder / "captured.wav";
        // The capture folder lives as long as the test process.
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(capture_file.parent_path(), error);
        });
        const auto config = folder / "openal.conf";
        write_file(config, "[general]\ndrivers = wave\nchannels = stereo\nsample-type = int16\n"
                           "frequency = 22050\ndither = false\n[wave]\nfile = " +
                               capture_file.string() + "\n");
        // The last argument 1 overwrites any value already present in the environment.
        setenv("ALSOFT_CONF", config.c_str(), 1);
        setenv("ALSOFT_DRIVERS", "wave", 1);
    });
}

// Overwrites ALSOFT_DRIVERS even after use_wave_backend has set it to wave; ALSOFT_CONF is left as
// it was.
void use_no_device() { setenv("ALSOFT_DRIVERS", "no-such-backend", 1); }

namespace {

std::string capture_bytes() {
    std::ifstream in(capture_file, std::ios::binary);
    // A missing file leaves the stream failed and gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t read32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // The four bytes are copied in host order; the caller must keep at + 4 within the string.
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

}  // namespace

bool capture_complete() {
    const std::string bytes = capture_bytes();
    // The first 12 bytes are the RIFF header. Its size word counts everything after the first 8
    // bytes: a 44-byte header followed by 1000 data bytes makes 1044 bytes and a word of 1036.
    return bytes.size() > 12 && read32(bytes, 4) == bytes.size() - 8;
}

std::vector<int16_t> captured_left() {
    const std::string bytes = capture_bytes();
    std::vector<int16_t> left;
    // Starts after the 12-byte RIFF header and walks chunk by chunk while a whole 8-byte chunk
    // header still fits.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = read32(bytes, at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            // A data size that reaches past the end of the file, as in a capture still being
            // written, is cut at the file's end.
            const size_t end = std::min(bytes.size(), at + 8 + size);
            // Each stereo 16-bit frame is 4 bytes, left then right; only the first 2 are kept, and
            // a partial frame at the end is dropped.
            for (size_t frame = at + 8; frame + 4 <= end; frame += 4) {
                int16_t sample;
                std::memcpy(&sample, bytes.data() + frame, 2);
                left.push_back(sample);
            }
            break;
        }
        // A chunk of odd size is followed by one pad byte, which the next chunk's offset has to
        // skip.
        at += 8 + size + (size & 1);
    }
    return left;
}

namespace {

void on_message(const char* caption, const char* text, void* context) {
    // The context is the PlatformLog that registered these callbacks in its constructor.
    static_cast<PlatformLog*>(context)->messages.push_back({caption, text});
}
void on_sound(const observe::SoundEvent& event, void* context) {
    static_cast<PlatformLog*>(context)->sounds.push_back(event);
}

}  // namespace

PlatformLog::PlatformLog() {
    // The sinks hold this pointer; copying is deleted so no second object shares it.
    observe::set_message_sink(on_message, this);
    observe::set_sound_sink(on_sound, this);
}

PlatformLog::~PlatformLog() {
    // Clearing both sinks stops callbacks from reaching a destroyed log.
    observe::set_message_sink(nullptr, nullptr);
    observe::set_sound_sink(nullptr, nullptr);
}

int PlatformLog::count(observe::SoundActivity activity, uint32_t buffer) const {
    int n = 0;
    // Each match adds true as 1; buffer 0 counts events of every buffer.
    for (const auto& event : sounds) n += event.activity == activity && (buffer == 0 || event.buffer == buffer);
    return n;
}

}  // namespace sound_files

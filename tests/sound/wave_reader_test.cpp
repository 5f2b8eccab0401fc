// The WAVE reader and the load failures of the sound player, on files made here byte by
// byte and on real files from elsewhere (the ALSA test sounds and sox conversions of them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "sound.h"
#include "sound_files.h"
#include "wave_reader.h"

using namespace sound_files;

namespace {

// A whole file read by load_wave_file, its blocks freed afterwards.
struct Loaded {
    // Zero means success; the failing cases below compare it with the reader's error codes.
    uint32_t result = 0;
    UINT size = 0;
    WAVEFORMATEX* format = nullptr;
    BYTE* samples = nullptr;
    // load_wave_file fills size, format and samples through the pointers.
    explicit Loaded(const std::string& path) { result = load_wave_file(path.c_str(), &size, &format, &samples); }
    // Each block the reader returned is released with GlobalFree; a null pointer is skipped.
    ~Loaded() {
        if (format) GlobalFree(format);
        if (samples) GlobalFree(samples);
    }
    // Gives an empty string when no samples came back, so failures compare cleanly.
    std::string data() const { return samples ? std::string(reinterpret_cast<char*>(samples), size) : ""; }
};

// 40 samples, 80 bytes, shared by every case, so a successful read must hand back exactly these
// bytes.
const std::string data_bytes = samples16(40);

struct ReaderCase {
    const char* name;
    std::string file;
    uint32_t result;     // of load_wave_file
    bool pcm;            // is_pcm_wave
    const char* message; // of load_sound, null when the file gets as far as the device
};

std::vector<ReaderCase> reader_cases() {
    const std::string pcm16 = format_body(1, 1, 22050, 16);
    const std::string data = chunk("data", data_bytes);
    // Each case lists the expected result code, is_pcm_wave answer and load_sound message.
    // not_riff swaps only the first four bytes; format_cut_short announces 16 format bytes but
    // holds 10 and nothing after; extra_size_cut_short announces 18 but holds 17 with padding off;
    // huge_data_size announces far more data than the file holds; riff_size_past_file still loads
    // despite a RIFF size past the file's end.
    return {
        {"plain", riff({chunk("fmt ", pcm16), data}), 0, true, nullptr},
        {"data_before_format", riff({data, chunk("fmt ", pcm16)}), 0, true, nullptr},
        {"format_of_18_bytes", riff({chunk("fmt ", format_body(1, 1, 22050, 16, 0)), data}), 0, true, nullptr},
        {"odd_chunk_padded", riff({chunk("junk", "abc"), chunk("fmt ", pcm16), data}), 0, true, nullptr},
        {"extensible_of_40_bytes",
         riff({chunk("fmt ", format_body(0xFFFE, 1, 22050, 16, 22, std::string(22, '\x01'))), data}), 0, false,
         "Sound-File ungueltig\n"},
        {"float_samples", riff({chunk("fmt ", format_body(3, 1, 22050, 32, 0)), data}), 0, false,
         "Sound-File ungueltig\n"},
        {"not_riff", "RIFX" + riff({chunk("fmt ", pcm16), data}).substr(4), wave::bad_format, false,
         "Sound-File ungueltig\n"},
        {"not_wave", riff({chunk("fmt ", pcm16), data}, "AVI "), wave::bad_format, false, "Sound-File ungueltig\n"},
        {"format_below_16", riff({chunk("fmt ", pcm16.substr(0, 14)), data}), wave::bad_format, false,
         "Sound-File ungueltig\n"},
        {"no_format_chunk", riff({data}), MMIOERR_CHUNKNOTFOUND, false, "Sound-File ungueltig\n"},
        {"format_cut_short", riff({chunk("fmt ", pcm16.substr(0, 10), 16)}), wave::short_format, false,
         "Sound-File ungueltig\n"},
        {"extra_size_cut_short", riff({chunk("fmt ", format_body(2, 1, 22050, 4).append("\x20"), 18, false)}),
         wave::short_format, false, "Sound-File ungueltig\n"},
        {"non_pcm_format_of_16_bytes", riff({chunk("fmt ", format_body(2, 1, 22050, 4)), data}), 0, false,
         "Sound-File ungueltig\n"},
        {"extra_size_past_chunk", riff({chunk("fmt ", format_body(2, 1, 22050, 4, 40, "xy")), data}),
         wave::bad_format, false, "Sound-File ungueltig\n"},
        {"extra_size_past_file", riff({chunk("fmt ", format_body(2, 1, 22050, 4, 0xFFFF, "xy"), 0xFFFF + 18)}),
         wave::bad_format, false, "Sound-File ungueltig\n"},
        {"no_data_chunk", riff({chunk("fmt ", pcm16)}), MMIOERR_CHUNKNOTFOUND, true,
         "Ungueltiges Format oder nicht genuegend Speicher"},
        {"data_shorter_than_announced", riff({chunk("fmt ", pcm16), chunk("data", data_bytes, 200)}),
         wave::short_data, true, "Ungueltiges Format oder nicht genuegend Speicher"},
        {"huge_data_size", riff({chunk("fmt ", pcm16), chunk("data", data_bytes, 0xFFFFFFF0u)}), wave::short_data,
         true, "Ungueltiges Format oder nicht genuegend Speicher"},
        {"riff_size_past_file", riff({chunk("fmt ", pcm16), data}, "WAVE", 0x7FFFFFF0), 0, true, nullptr},
        {"unpadded_odd_chunk", riff({chunk("junk", "abc", {}, false), chunk("fmt ", pcm16), data}),
         MMIOERR_CHUNKNOTFOUND, false, "Sound-File ungueltig\n"},
        {"empty_file", "", MMIOERR_CHUNKNOTFOUND, false, "Sound-File ungueltig\n"},
    };
}

class WaveReader : public testing::TestWithParam<ReaderCase> {};

// Each case is read through load_wave_file, then is_pcm_wave, then, for failures, load_sound, with
// one log capturing what the platform reports.
TEST_P(WaveReader, GivesTheResultAndMessageOfTheFile) {
    ScratchDir dir;
    PlatformLog log;
    const ReaderCase& c = GetParam();
    // The relative name works because the scratch folder is the current directory.
    const std::string path = dir.put("case.wav", c.file);

    const Loaded loaded(path);
    EXPECT_EQ(loaded.result, c.result);
    // Success must return exactly the data chunk's bytes; failure must leave both out pointers
    // null.
    if (c.result == 0) {
        EXPECT_EQ(loaded.data(), data_bytes);
    } else {
        EXPECT_EQ(loaded.format, nullptr);
        EXPECT_EQ(loaded.samples, nullptr);
    }
    // Checked apart from the load result: no_data_chunk expects true here while the load fails.
    EXPECT_EQ(is_pcm_wave(path.c_str()), c.pcm);

    // Files that pass the reader would go on to the device; only failures are loaded here.
    if (c.message) {
        // A refused file must give null and exactly one report with the sound library caption.
        EXPECT_EQ(load_sound(nullptr, path.c_str()), nullptr);
        // ASSERT ends the case before messages[0] is read when the count is wrong.
        ASSERT_EQ(log.messages.size(), 1u);
        EXPECT_EQ(log.messages[0].caption, "Soundlib-Fehler");
        EXPECT_EQ(log.messages[0].text, c.message);
    }
}

// Names each generated test after its case, such as
// Files/WaveReader.GivesTheResultAndMessageOfTheFile/plain.
INSTANTIATE_TEST_SUITE_P(Files, WaveReader, testing::ValuesIn(reader_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaveReaderFormat, KeepsTheFormatRecordAndItsExtraBytes) {
    ScratchDir dir;
    const std::string extra = "0123456789abcdefghijkl";
    const Loaded pcm(dir.put("pcm.wav", plain_wave(data_bytes, 2, 44100, 16)));
    ASSERT_EQ(pcm.result, 0u);
    EXPECT_EQ(pcm.format->wFormatTag, 1);
    EXPECT_EQ(pcm.format->nChannels, 2);
    EXPECT_EQ(pcm.format->nSamplesPerSec, 44100u);
    // 2 channels of 16 bits make 4 bytes per frame.
    EXPECT_EQ(pcm.format->nBlockAlign, 4);
    EXPECT_EQ(pcm.format->wBitsPerSample, 16);
    EXPECT_EQ(pcm.format->cbSize, 0);

    const Loaded extensible(dir.put("x.wav", riff({chunk("fmt ", format_body(0xFFFE, 1, 8000, 16, 22, extra)),
                                                   chunk("data", data_bytes)})));
    ASSERT_EQ(extensible.result, 0u);
    EXPECT_EQ(extensible.format->cbSize, 22);
    // The extra bytes follow the 18-byte record (16 bytes plus cbSize) inside the returned format
    // block.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(extensible.format) + 18, 22), extra);
}

TEST(WaveReaderFiles, RefusesWhatCannotBeOpened) {
    ScratchDir dir;
    // A folder named like a wave file, a missing name and the empty string must all fail as
    // unopenable.
    std::filesystem::create_directory("folder.wav");
    for (const char* path : {"missing.wav", "folder.wav", ""}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Loaded(path).result, wave::cannot_open);
        EXPECT_FALSE(is_pcm_wave(path));
    }
    // A null path is refused rather than read.
    EXPECT_FALSE(is_pcm_wave(nullptr));
}

// Paths are read with `\` as the separator, from the current directory, and at most 255
// characters long: a longer one is refused whole, never cut to a shorter name.
TEST(WaveReaderFiles, TakesBackslashPathsOfAtMost255Characters) {
    ScratchDir dir;
    std::filesystem::create_directory("Sound");
    dir.put("Sound/bell.wav", plain_wave(data_bytes));
    // Backslashes work as separators in a path relative to the current folder.
    EXPECT_EQ(Loaded(".\\Sound\\bell.wav").result, 0u);

    std::string folder = "d";
    while (folder.size() + std::string("/bell.wav").size() < 255) folder += 'd';
    std::filesystem::create_directory(folder);
    const std::string longest = folder + "/bell.wav";
    ASSERT_EQ(longest.size(), 255u);
    dir.put(longest, plain_wave(data_bytes));
    EXPECT_EQ(Loaded(longest).result, 0u);

    // The same file one character further away; and names whose first 255 characters
    // name the loadable file.
    EXPECT_EQ(Loaded("./" + longest).result, wave::cannot_open);
    // If names were cut at 255 characters this would open bell.wav; the whole name is refused
    // instead.
    EXPECT_EQ(Loaded(longest + "x").result, wave::cannot_open);
    PlatformLog log;
    // The first 255 characters name the loadable file, yet load_sound must still refuse it with
    // the invalid-file message.
    EXPECT_EQ(load_sound(nullptr, (longest + ".extra").c_str()), nullptr);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].text, "Sound-File ungueltig\n");
}

// A file cut short at any byte is refused: every cut loses some of the data chunk.
TEST(WaveReaderFiles, RefusesAFileCutAtEveryByte) {
    ScratchDir dir;
    // 80 bytes: the 12-byte header, a 7-byte LIST chunk padded to 16, a 26-byte fmt chunk for
    // 8-bit stereo and a 26-byte data chunk of 18 bytes.
    const std::string whole = riff({chunk("LIST", "INFOabc"), chunk("fmt ", format_body(1, 2, 8000, 8, 0)),
                                    chunk("data", samples16(9))});
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        const std::string path = dir.put("cut.wav", whole.substr(0, length));
        // Any nonzero code counts; the case only checks that no cut is accepted.
        EXPECT_NE(Loaded(path).result, 0u);
    }
    // The uncut file loads, so each failure above comes from the cut.
    EXPECT_EQ(Loaded(dir.put("whole.wav", whole)).result, 0u);
}

// ---- Real files ----

// The ALSA test sounds, found in the system's data folders (XDG_DATA_DIRS, or its default).
std::filesystem::path find_alsa_sounds() {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // An unset or empty variable falls back to the XDG default list.
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    // The loop runs while start is at most the length, so the last entry, after the final colon,
    // is tried too; an empty entry gives the relative path sounds/alsa.
    for (size_t start = 0; start <= list.size();) {
        // find returns npos for the last entry, clamped here to the string's end.
        const size_t end = std::min(list.find(':', start), list.size());
        const std::filesystem::path folder = std::filesystem::path(list.substr(start, end - start)) / "sounds" / "alsa";
        if (std::filesystem::exists(folder / "Front_Center.wav")) return folder;
        start = end + 1;
    }
    return {};
}

// Runs a command; true when it succeeded.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// What sox says a file holds.
struct SoxInfo {
    unsigned channels = 0, rate = 0, bits = 0;
    uint64_t samples = 0;  // per channel
    // Per-channel samples times channels times bytes per sample: 22050 mono 16-bit samples make
    // 44100 bytes.
    uint64_t sample_bytes() const { return samples * channels * bits / 8; }
};

SoxInfo sox_info(const std::filesystem::path& file) {
    // pclose runs when the pointer leaves scope; the path is quoted in single quotes for the
    // shell.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("sox --i '" + file.string() + "'").c_str(), "r"), pclose);
    SoxInfo info;
    char line[256];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) {
        // Each pattern is tried on every line; only a line with the matching prefix sets its
        // field.
        std::sscanf(line, "Channels : %u", &info.channels);
        std::sscanf(line, "Sample Rate : %u", &info.rate);
        std::sscanf(line, "Precision : %u-bit", &info.bits);
        // The number after '=' on the Duration line is taken as the per-channel sample count.
        if (const char* equals = std::strchr(line, '='); equals && std::strncmp(line, "Duration", 8) == 0)
            info.samples = std::strtoull(equals + 1, nullptr, 10);
    }
    return info;
}

TEST(WaveReaderRealFiles, ReadsTheAlsaTestSoundsAndSoxConversions) {
    const std::filesystem::path alsa_sounds = find_alsa_sounds();
    if (alsa_sounds.empty()) GTEST_SKIP() << "no ALSA test sounds installed (alsa-utils)";
    if (!run("sox --version")) GTEST_SKIP() << "sox is not installed";
    ScratchDir dir;

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(alsa_sounds))
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    const auto source = alsa_sounds / "Front_Center.wav";
    const struct {
        const char* name;
        const char* options;
    } conversions[] = {{"u8.wav", "-b 8"},          {"s16.wav", "-b 16"},          {"s24x.wav", "-b 24"},
                       {"s24.wav", "-t wavpcm -b 24"}, {"stereo.wav", "-c 2"}, {"quad.wav", "-t wavpcm -c 4"}};
    for (const auto& conversion : conversions) {
        // Output names are relative, so sox writes them into the scratch folder.
        ASSERT_TRUE(run("sox '" + source.string() + "' " + conversion.options + " " + conversion.name)) << conversion.name;
        files.push_back(dir.path() / conversion.name);
    }

    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Loaded loaded(file.string());
        // An unreadable file ends the whole test, since the checks below read format.
        ASSERT_EQ(loaded.result, 0u);
        const SoxInfo sox = sox_info(file);
        // Zero would mean the sox output was not parsed, which would make the size comparison
        // meaningless.
        ASSERT_NE(sox.samples, 0u);
        EXPECT_EQ(loaded.size, sox.sample_bytes());
        EXPECT_EQ(loaded.format->nChannels, sox.channels);
        EXPECT_EQ(loaded.format->nSamplesPerSec, sox.rate);
        EXPECT_EQ(loaded.format->wBitsPerSample, sox.bits);
        // is_pcm_wave must be true exactly when the stored format tag is plain PCM.
        EXPECT_EQ(is_pcm_wave(file.c_str()), loaded.format->wFormatTag == WAVE_FORMAT_PCM);
    }
}

}  // namespace

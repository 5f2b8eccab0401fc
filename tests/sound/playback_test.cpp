// Playing, restarting and stopping clips, heard through OpenAL Soft's wave backend: what
// the device played is read back from the file it wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "sound.h"
#include "sound_files.h"
#include "test_support.h"
#include "wave_reader.h"

using namespace sound_files;
using observe::SoundActivity;

namespace {

// Real sleeps give the device time to play, so how much is heard follows these waits.
void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// SetUp picks the wave backend before any test loads a clip, and the log lives for the whole test,
// so its checks see every message and sound the test caused.
class Playback : public testing::Test {
protected:
    void SetUp() override {
        use_wave_backend();
        dir.link_sounds();
    }
    ScratchDir dir;
    PlatformLog log;
};

// The clip's own samples, as the bell file holds them.
std::vector<int16_t> bell_samples() {
    UINT size = 0;
    WAVEFORMATEX* format = nullptr;
    BYTE* samples = nullptr;
    EXPECT_EQ(load_wave_file(".\\Sound\\fireleft.wav", &size, &format, &samples), 0u);
    // size counts bytes at two per 16-bit sample, so a 1000-byte block gives 500 samples and an
    // odd last byte is dropped.
    std::vector<int16_t> bell(size / 2);
    std::memcpy(bell.data(), samples, bell.size() * 2);
    // Both blocks load_wave_file handed back are freed only after the samples are copied out.
    GlobalFree(format);
    GlobalFree(samples);
    return bell;
}

// Gives samples.size() when every sample is zero, which callers read as nothing heard.
size_t first_sound(const std::vector<int16_t>& samples) {
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0) return i;
    return samples.size();
}

bool silent(const std::vector<int16_t>& samples, size_t from, size_t to) {
    // The range is clipped to the vector, so a range running past its end still counts as silent.
    for (size_t i = from; i < to && i < samples.size(); ++i)
        if (samples[i] != 0) return false;
    return true;
}

// How well `heard` from `at` on follows `played` (1.0: the same wave at some loudness).
double likeness(const std::vector<int16_t>& heard, size_t at, const std::vector<int16_t>& played, size_t count) {
    double cross = 0, heard_power = 0, played_power = 0;
    for (size_t i = 0; i < count && at + i < heard.size() && i < played.size(); ++i) {
        cross += double(heard[at + i]) * played[i];
        heard_power += double(heard[at + i]) * heard[at + i];
        played_power += double(played[i]) * played[i];
    }
    // Normalized cross-correlation: a scaled copy, say heard equal to half of played, gives
    // exactly 1.0, and all-zero input on either side gives 0 instead of dividing by zero. The sums
    // stop at the shortest of count, the heard tail and played.
    return heard_power > 0 && played_power > 0 ? cross / std::sqrt(heard_power * played_power) : 0.0;
}

TEST_F(Playback, PlaysTheBellAndFallsSilentWhenStopped) {
    const std::vector<int16_t> bell = bell_samples();
    SoundClip* clip = load_sound(nullptr, ".\\Sound\\fireleft.wav");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->sample_size, bell.size() * 2);

    EXPECT_EQ(play_sound(nullptr, clip), 0);
    EXPECT_EQ(clip->playing, 1);
    // 0.4 s of playing, then 0.3 s after the stop, so the capture ends in at least the 4410 silent
    // samples checked below.
    wait_ms(400);
    EXPECT_EQ(stop_sound(nullptr, clip), 0);
    EXPECT_EQ(clip->playing, 0);
    wait_ms(300);
    unload_sound(nullptr, clip);
    EXPECT_TRUE(log.messages.empty());

    // The unload closed the device with its only clip, so the written file should be finished
    // before the left channel is read.
    ASSERT_TRUE(capture_complete());
    const std::vector<int16_t> heard = captured_left();
    const size_t start = first_sound(heard);
    ASSERT_LT(start, heard.size()) << "nothing was heard";
    // The bell as the file holds it, from its first non-zero sample on, for 0.2 seconds.
    const size_t bell_start = first_sound(bell);
    const std::vector<int16_t> rung(bell.begin() + static_cast<ptrdiff_t>(bell_start), bell.end());
    // Both sides start at their first non-zero sample to line them up; likeness ignores loudness,
    // so 0.95 only allows small differences in shape.
    EXPECT_GT(likeness(heard, start, rung, 4410), 0.95);
    // Stopped before its end: the last 0.2 seconds of the capture are silent.
    EXPECT_GT(heard.size(), start + 4410);
    EXPECT_TRUE(silent(heard, heard.size() - 4410, heard.size()));
    // Fewer samples heard from the start than the bell holds shows the stop cut it short.
    EXPECT_LT(heard.size() - start, bell.size()) << "the bell played to its end";
}

TEST_F(Playback, PlayingAPlayingClipStartsItOverWithoutASecondStart) {
    SoundClip* clip = load_sound(nullptr, ".\\Sound\\firetest.wav");
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(log.sounds.size(), 1u);
    // The buffer the load logged tells this clip's starts, rewinds and stops from any other
    // activity.
    const uint32_t buffer = log.sounds[0].buffer;

    EXPECT_EQ(play_sound(nullptr, clip), 0);
    wait_ms(100);
    // Playing again while still playing is logged as one rewind, with the start count staying at
    // 1.
    EXPECT_EQ(play_sound(nullptr, clip), 0);
    EXPECT_EQ(log.count(SoundActivity::start, buffer), 1);
    EXPECT_EQ(log.count(SoundActivity::rewind, buffer), 1);
    EXPECT_EQ(stop_sound(nullptr, clip), 0);
    EXPECT_EQ(log.count(SoundActivity::stop, buffer), 1);
    unload_sound(nullptr, clip);
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(Playback, PlaysAClipAgainAfterItHasEnded) {
    SoundClip* clip = load_sound(nullptr, dir.put("short.wav", plain_wave(samples16(441))).c_str());
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(play_sound(nullptr, clip), 0);
    wait_ms(250);  // 20 ms of sound
    // The 441-sample clip has ended by now, so this play is a second start, not a rewind.
    EXPECT_EQ(play_sound(nullptr, clip), 0);
    EXPECT_EQ(log.count(SoundActivity::start), 2);
    EXPECT_EQ(log.count(SoundActivity::rewind), 0);
    // Still marked playing: stopping the ended sound stops the idle buffer.
    wait_ms(250);
    EXPECT_EQ(stop_sound(nullptr, clip), 0);
    EXPECT_EQ(log.count(SoundActivity::stop), 1);
    unload_sound(nullptr, clip);
}

TEST_F(Playback, StoppingANeverPlayedClipOrNoClipDoesNothing) {
    SoundClip* clip = load_sound(nullptr, ".\\Sound\\firerite.wav");
    ASSERT_NE(clip, nullptr);
    // A clip never played logs no stop, yet stop_sound still returns 0.
    EXPECT_EQ(stop_sound(nullptr, clip), 0);
    EXPECT_EQ(log.count(SoundActivity::stop), 0);
    unload_sound(nullptr, clip);

    // A null clip gives -1 for play and stop, and unloading it leaves no message.
    EXPECT_EQ(play_sound(nullptr, nullptr), -1);
    EXPECT_EQ(stop_sound(nullptr, nullptr), -1);
    unload_sound(nullptr, nullptr);
    EXPECT_TRUE(log.messages.empty());
}

// Every clip plays until its own unload, whatever the order of loads and unloads, and the
// device closes with the last one.
TEST_F(Playback, EveryClipPlaysUntilItsOwnUnload) {
    const char* paths[] = {".\\Sound\\fireleft.wav", ".\\Sound\\firerite.wav", ".\\Sound\\firetest.wav"};
    // Unloads run last to first, first to last, and middle first.
    const int orders[][3] = {{2, 1, 0}, {0, 1, 2}, {1, 2, 0}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order[0] * 100 + order[1] * 10 + order[2]);
        SoundClip* clips[3];
        for (int i = 0; i < 3; ++i) ASSERT_NE(clips[i] = load_sound(nullptr, paths[i]), nullptr);
        for (int step = 0; step < 3; ++step) {
            unload_sound(nullptr, clips[order[step]]);
            clips[order[step]] = nullptr;
            // Fails only when the capture is already complete after the first or second unload;
            // after the third it must be complete.
            EXPECT_FALSE(capture_complete() && step < 2) << "the device closed with clips left";
            // The clips still loaded keep playing and stopping after another one's unload.
            for (SoundClip* clip : clips) {
                if (!clip) continue;
                EXPECT_EQ(play_sound(nullptr, clip), 0);
                EXPECT_EQ(stop_sound(nullptr, clip), 0);
            }
        }
        EXPECT_TRUE(capture_complete()) << "the device stayed open";
    }
    EXPECT_TRUE(log.messages.empty());
}

// Samples OpenAL cannot take as they are (24-bit, four channels) are converted and heard.
TEST_F(Playback, ConvertsWideSamplesAndManyChannels) {
    std::string wide24, four16;
    for (int i = 0; i < 4410; ++i) {
        // An amplitude of 4000000 fits the signed 24-bit range, and the low three bytes go out
        // little-endian.
        const int value = static_cast<int>(std::lround(std::sin(i * 0.3) * 4000000));
        wide24 += std::string{char(value), char(value >> 8), char(value >> 16)};
        // Shifting by 8 gives the same wave in 16 bits, within ±15625, written to all four
        // channels.
        const int16_t half = static_cast<int16_t>(value >> 8);
        for (int channel = 0; channel < 4; ++channel) four16 += std::string{char(half), char(half >> 8)};
    }
    const std::string files[] = {dir.put("wide.wav", plain_wave(wide24, 1, 22050, 24)),
                                 dir.put("four.wav", plain_wave(four16, 4, 22050, 16))};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        SoundClip* clip = load_sound(nullptr, file.c_str());
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(play_sound(nullptr, clip), 0);
        wait_ms(100);
        unload_sound(nullptr, clip);
        const std::vector<int16_t> heard = captured_left();
        // Only checks that something non-zero was heard after the conversion.
        EXPECT_LT(first_sound(heard), heard.size());
    }
}

}  // namespace

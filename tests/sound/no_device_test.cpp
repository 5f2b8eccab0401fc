// Without any sound device a clip cannot be had, and that is not reported.
#include <gtest/gtest.h>

#include "sound.h"
#include "sound_files.h"

using namespace sound_files;

TEST(NoSoundDevice, GivesNoClipAndNoMessage) {
    use_no_device();
    ScratchDir dir;
    dir.link_sounds();
    PlatformLog log;
    for (const char* path : {".\\Sound\\fireleft.wav", ".\\Sound\\firetest.wav"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(load_sound(nullptr, path), nullptr);
    }
    EXPECT_TRUE(log.messages.empty());
    EXPECT_TRUE(log.sounds.empty());
}

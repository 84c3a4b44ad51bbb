// A started SDK on the real default device opens no sound device, starts no PortAudio and loads
// neither PortAudio nor the sound server's library until a call needs them; its voice engine still
// starts (where a sound server or a sound card is there).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "phone_sdk.h"
#include "pulse/pulse_server.h"
#include "sdk_test_support.h"
#include "voe/engine_config.h"
#include "voice.h"

namespace {

bool mapped(const char *library)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

TEST(SdkIdleDevice, NothingOfTheSoundSystemIsLoadedBeforeACall)
{
    pltest::PulseServer server; // so that the voice engine has a device to start on
    std::string why;
    if (!server.Start(&why))
        GTEST_SKIP() << why;
    voe::ResetEngineConfig(); // the default device
    sdk_test::Recorder recorder;
    ASSERT_EQ(SP_init("windows", "pl", "2.0.1.5"), 0);
    ASSERT_TRUE(recorder.wait_for(0));
    EXPECT_EQ(voice_get_state(), VOICE_STATE_INITIALISED) << "the voice engine started";
    for (const char *library : {"libportaudio", "libpulse", "libasound"})
        EXPECT_FALSE(mapped(library)) << library << " is loaded before any call";
    EXPECT_EQ(SP_destroy(), 0);
}

} // namespace

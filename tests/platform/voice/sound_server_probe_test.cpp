// The sound server is found the way its own client library finds it, by one short connection: a private
// PulseAudio daemon reached only through PULSE_RUNTIME_PATH or only through PULSE_SERVER answers; with
// none, or with one that takes the connection and never answers, the answer is no within the bound. The
// default device asks again at a later stream, so a server that came after a call without one is found.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pulse/pulse_server.h"
#include "temp_folder.h"
#include "sound_probe.h"
#include "voe/audio_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using Reach = pltest::PulseServer::Reach;

// Every place through which the library could find another server on this machine leads to an empty
// folder for the test; the variables are restored after it.
class SoundServerProbe : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder_.Path().empty());
        empty_ = folder_.Path();
        for (const char *name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR", "DISPLAY"}) {
            const char *value = std::getenv(name);
            saved_.push_back({name, {value != nullptr, value != nullptr ? value : ""}});
        }
        unsetenv("PULSE_SERVER");
        unsetenv("DISPLAY");
        setenv("PULSE_RUNTIME_PATH", empty_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", empty_.c_str(), 1);
    }
    void TearDown() override
    {
        if (listener_ >= 0)
            close(listener_);
        for (const auto &[name, value] : saved_) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // A socket that takes connections into its backlog and never answers; its PULSE_SERVER address.
    std::string MuteServer()
    {
        const std::string path = empty_ + "/mute";
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 8), 0);
        return "unix:" + path;
    }

    // Whether the sound server's device finds a server (its Init is the probe), and how long it took.
    static std::pair<bool, long> TimedProbe()
    {
        const auto begin = Clock::now();
        const bool answers = voe::CreatePulseAudioDevice()->Init() == 0;
        return {answers,
                static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count())};
    }

    TempFolder folder_{"pl_probe_"};
    std::string empty_;
    int listener_ = -1;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

TEST_F(SoundServerProbe, ADaemonReachedThroughEitherVariableAnswers)
{
    const struct
    {
        const char *name;
        Reach reach;
    } cases[] = {{"PULSE_RUNTIME_PATH", Reach::kRuntimePathOnly}, {"PULSE_SERVER", Reach::kServerOnly}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pltest::PulseServer server;
        std::string why;
        if (!server.Start(&why, c.reach))
            GTEST_SKIP() << why;
        EXPECT_EQ(std::getenv("PULSE_SERVER") != nullptr, c.reach == Reach::kServerOnly);
        EXPECT_TRUE(TimedProbe().first);
    }
}

TEST_F(SoundServerProbe, WithoutAnAnsweringServerTheAnswerIsNoWithinTheBound)
{
    const struct
    {
        const char *name;
        std::string server; // PULSE_SERVER, empty: unset
    } cases[] = {{"nothing anywhere", ""},
                 {"a missing socket", "unix:" + empty_ + "/missing"},
                 {"a server that never answers", MuteServer()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.server.empty())
            unsetenv("PULSE_SERVER");
        else
            setenv("PULSE_SERVER", c.server.c_str(), 1);
        const auto [answers, ms] = TimedProbe();
        EXPECT_FALSE(answers);
        // The bound, and room for a loaded machine.
        EXPECT_LT(ms, voe::kPulseProbeTimeoutMs + 1000);
    }
}

// Counts the periods a device delivers.
class CountingCallback : public voe::AudioDeviceCallback
{
  public:
    void Process10ms(const int16_t *, int16_t *playout, size_t samples) override
    {
        std::memset(playout, 0, samples * sizeof(int16_t));
        ++periods;
    }
    std::atomic<int> periods{0};
};

TEST_F(SoundServerProbe, TheDefaultDeviceFindsAServerThatCameAfterACallWithoutOne)
{
    if (voe::SoundCardsPresent())
        GTEST_SKIP() << "this machine has a sound card, which a call without a server takes";
    std::unique_ptr<voe::AudioDevice> device = voe::CreateDefaultAudioDevice();
    ASSERT_EQ(device->Init(), 0);
    CountingCallback counting;
    ASSERT_EQ(device->Start(&counting), 0);
    EXPECT_TRUE(device->Running());
    EXPECT_FALSE(device->HasSound());
    device->Stop();

    pltest::PulseServer server;
    std::string why;
    if (!server.Start(&why, Reach::kRuntimePathOnly))
        GTEST_SKIP() << why;
    ASSERT_EQ(device->Start(&counting), 0);
    EXPECT_TRUE(device->HasSound());
    // The server's record stream clocks the periods.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (counting.periods.load() < 20 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(counting.periods.load(), 20);
    device->Stop();
    device->Terminate();
}

} // namespace

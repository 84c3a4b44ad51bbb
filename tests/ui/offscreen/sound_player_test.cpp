// The call sounds: what the generator embeds, and the player on a missing device and on a real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <fstream>
#include <iterator>
#include <vector>

#include "data/temp_home.h"
#include "data/folders.h"
#include "peers/pulse/pulse_server.h"
#include "support/runtime_folder.h"
#include "ui/sounds/sound_player.h"

namespace {

// Power of one frequency in samples [from, from + n) (Goertzel), as a share of their whole power: about
// 1 for a pure tone of that frequency, about 0.5 for each tone of a pair.
double Share(const WaveData &w, std::size_t from, std::size_t n, double hz)
{
    const double k = 2 * std::cos(2 * M_PI * hz / w.rate);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        const double x = w.samples[i];
        const double s = x + k * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return energy > 0 ? 2 * power / (energy * n) : 0;
}

double Energy(const WaveData &w, std::size_t from, std::size_t n)
{
    double e = 0;
    for (std::size_t i = from; i < from + n; ++i)
        e += double(w.samples[i]) * w.samples[i];
    return e;
}

struct SoundCase
{
    UINT id;
    std::vector<double> tones; // frequencies the sound is made of
    double maxSeconds;
};

bool WaitUntil(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

const double kDtmf[] = {697, 770, 852, 941, 1209, 1336, 1477};

} // namespace

TEST(CallSounds, EveryResourceIsMadeOfItsTones)
{
    const std::vector<SoundCase> cases = {
        {130, {450}, 1.5},       {131, {950, 1400, 1800}, 1.5},
        {132, {450}, 3},         {133, {450}, 3},
        {134, {941, 1336}, 0.2}, {135, {697, 1209}, 0.2},
        {136, {697, 1336}, 0.2}, {137, {697, 1477}, 0.2},
        {138, {770, 1209}, 0.2}, {139, {770, 1336}, 0.2},
        {140, {770, 1477}, 0.2}, {141, {852, 1209}, 0.2},
        {142, {852, 1336}, 0.2}, {143, {852, 1477}, 0.2},
        {144, {941, 1477}, 0.2}, {145, {941, 1209}, 0.2},
        {146, {450}, 3},         {147, {950, 1400}, 2},
        {148, {450}, 4.5},
    };
    for (const SoundCase &c : cases) {
        SCOPED_TRACE(c.id);
        const WaveData w = LoadWave(c.id);
        ASSERT_FALSE(w.samples.empty());
        EXPECT_EQ(w.channels, 1);
        EXPECT_EQ(w.rate, 8000);
        EXPECT_LE(w.samples.size(), c.maxSeconds * w.rate);
        // Every sounding 40 ms window is made of the sound's tones (a key tone of both of its pair), and
        // each tone sounds somewhere.
        const std::size_t n = 320;
        double loudest = 0;
        for (std::size_t at = 0; at + n <= w.samples.size(); at += n)
            loudest = std::max(loudest, Energy(w, at, n));
        std::vector<bool> heard(c.tones.size(), false);
        for (std::size_t at = 0; at + n <= w.samples.size(); at += n) {
            if (Energy(w, at, n) < 0.9 * loudest)
                continue; // silence or an edge
            double total = 0;
            for (std::size_t t = 0; t < c.tones.size(); ++t) {
                const double share = Share(w, at, n, c.tones[t]);
                total += share;
                heard[t] = heard[t] || share > 0.3;
            }
            EXPECT_GT(total, 0.9) << "window at " << at;
            if (c.id >= 134 && c.id <= 145) {
                for (double hz : kDtmf) {
                    if (std::find(c.tones.begin(), c.tones.end(), hz) == c.tones.end()) {
                        EXPECT_LT(Share(w, at, n, hz), 0.02) << hz << " Hz";
                    }
                }
            }
        }
        for (std::size_t t = 0; t < c.tones.size(); ++t)
            EXPECT_TRUE(heard[t]) << c.tones[t] << " Hz";
    }
    EXPECT_TRUE(LoadWave(129).samples.empty());
    EXPECT_TRUE(LoadWave(149).samples.empty());
}

class SoundPlayerTest : public TempHome
{
    RuntimeFolder m_runtime;
};

TEST_F(SoundPlayerTest, MissingDeviceStaysSilentAndLogsOnce)
{
    g_logger.Init(kLogFolder, "pl");
    SoundPlayer player("pl_no_such_sound_device");
    for (UINT id : {134u, 135u, 132u}) {
        player.Play(id);
        ASSERT_TRUE(player.WaitIdle(5000));
    }
    player.Stop();
    const SoundPlayer::Stats s = player.GetStats();
    EXPECT_EQ(s.unavailable, 3);
    EXPECT_EQ(s.started, 0);
    const std::string log = ReadAll(g_logger.MainLogPath());
    std::size_t lines = 0;
    for (std::size_t at = log.find("Sound: device"); at != std::string::npos;
         at = log.find("Sound: device", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

TEST(SoundPlayerDevice, NewPlayCutsTheSoundAndStopCutsIt)
{
    RuntimeFolder runtime; // outlives the server on its default socket there
    pltest::PulseServer pulse;
    if (const std::string why = pulse.StartUnlessOneAnswers(); !why.empty())
        GTEST_SKIP() << why;
    SoundPlayer player;
    player.Play(132); // busy tone, 2.8 s
    ASSERT_TRUE(WaitUntil([&] { return player.GetStats().frames > 800; }));
    player.Play(134); // key '0', 0.12 s, replaces it
    ASSERT_TRUE(player.WaitIdle(5000));
    SoundPlayer::Stats s = player.GetStats();
    if (s.unavailable > 0)
        GTEST_SKIP() << "the default sound device cannot be opened";
    EXPECT_EQ(s.started, 2);
    EXPECT_EQ(s.cut, 1);
    EXPECT_EQ(s.completed, 1);
    EXPECT_LT(s.frames, 2u * 8000); // the busy tone did not play out

    player.Play(133);
    ASSERT_TRUE(WaitUntil([&] { return player.GetStats().started == 3; }));
    player.Stop();
    ASSERT_TRUE(player.WaitIdle(5000));
    s = player.GetStats();
    EXPECT_EQ(s.cut, 2);
    EXPECT_EQ(s.completed, 1);
}

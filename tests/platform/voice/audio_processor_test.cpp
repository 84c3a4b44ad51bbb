// The capture processing is made at the first stream: what was set before must then act exactly as if it
// had been set on the made processing, and until then the audio passes as it is.
#include "audio_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "inner_rate.h"
#include "voice_test_support.h"

namespace {

constexpr size_t kFrame = voe::kInnerFrameSamples; // 10 ms at the engine's 8 kHz

// Steady noise at a moderate level, the same on every call.
std::vector<int16_t> Noise(size_t frames)
{
    std::vector<int16_t> out(frames * kFrame);
    uint32_t state = 12345;
    for (int16_t &s : out) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(state >> 16) % 4000 - 2000);
    }
    return out;
}

std::vector<int16_t> Processed(voe::CaptureProcessor &p, std::vector<int16_t> audio)
{
    for (size_t i = 0; i < audio.size(); i += kFrame) {
        p.AnalyzePlayout(audio.data() + i, kFrame);
        p.ProcessCapture(audio.data() + i, kFrame);
    }
    return audio;
}

void Configure(voe::CaptureProcessor &p)
{
    ASSERT_EQ(p.SetNs(true, voe::kNsHighSuppression), 0);
    ASSERT_EQ(p.SetAgc(true, voe::kAgcAdaptiveAnalog), 0);
    ASSERT_EQ(p.SetEc(true, voe::kEcAec), 0);
}

TEST(CaptureProcessing, SettingsBeforeTheFirstStreamActAsIfMadeOnTheProcessing)
{
    const std::vector<int16_t> noise = Noise(200);

    voe::CaptureProcessor early;
    Configure(early);
    EXPECT_EQ(Processed(early, noise), noise); // nothing is made before the first stream
    EXPECT_EQ(early.SetEc(true, voe::kEcAecm), -1);
    ASSERT_TRUE(early.Prepare());

    voe::CaptureProcessor late;
    ASSERT_TRUE(late.Prepare());
    Configure(late);

    const std::vector<int16_t> a = Processed(early, noise);
    EXPECT_NE(a, noise);
    EXPECT_EQ(a, Processed(late, noise));
}

// The far end played at 8 kHz comes back into the microphone 20 ms later, at a third of its level, over
// a quiet room: once the canceller has converged, about a quarter of the echo is left (white noise is
// its hard case; at 16 kHz it left as much), where an echo it could not line up loses a third at most.
TEST(CaptureProcessing, EchoOfThePlayoutIsCancelled)
{
    const std::vector<int16_t> far = Noise(800); // 8 s
    const size_t lag = 2 * kFrame;
    voe::CaptureProcessor p;
    ASSERT_EQ(p.SetEc(true, voe::kEcAec), 0);
    p.SetStreamDelayMs(20);
    ASSERT_TRUE(p.Prepare());
    std::vector<int16_t> near(far.size());
    uint32_t state = 99;
    for (size_t i = 0; i < near.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const int room = static_cast<int>(state >> 16) % 40 - 20;
        near[i] = static_cast<int16_t>((i >= lag ? far[i - lag] / 3 : 0) + room);
    }
    const std::vector<int16_t> echo = near;
    for (size_t i = 0; i < far.size(); i += kFrame) {
        p.AnalyzePlayout(far.data() + i, kFrame);
        p.ProcessCapture(near.data() + i, kFrame);
    }
    const size_t lastTwoSeconds = 200 * kFrame;
    const size_t from = near.size() - lastTwoSeconds;
    const double before = vt::Rms(echo.data() + from, lastTwoSeconds);
    const double after = vt::Rms(near.data() + from, lastTwoSeconds);
    EXPECT_LT(after, before / 3) << "echo " << before << ", left " << after; // over 9.5 dB
}

// The gain control asked for is the adaptive digital one, whose gain starts at none and follows the
// talker over seconds; the library's newer controller, when it is not turned off, puts a compression gain
// of its own on the microphone from the first frame (a quiet tone came out 10.7 dB louder after 4 s, where
// the adaptive one had raised it by 3.6 dB).
TEST(CaptureProcessing, GainControlIsTheAdaptiveDigitalOne)
{
    voe::CaptureProcessor p;
    ASSERT_EQ(p.SetAgc(true, voe::kAgcAdaptiveAnalog), 0);
    ASSERT_TRUE(p.Prepare());
    std::vector<int16_t> tone(500 * kFrame); // 5 s of 300 Hz, about -40 dBFS
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(300 * std::sin(2 * M_PI * 300 * static_cast<double>(i) / 8000));
    const std::vector<int16_t> out = Processed(p, tone);
    const size_t lastSecond = 100 * kFrame, from = tone.size() - lastSecond;
    const double gainDb =
        20 * std::log10(vt::Rms(out.data() + from, lastSecond) / vt::Rms(tone.data() + from, lastSecond));
    EXPECT_LT(gainDb, 6.0);
}

} // namespace

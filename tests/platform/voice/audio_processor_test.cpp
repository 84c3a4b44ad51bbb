// The capture processing is made at the first stream: what was set before must then act exactly as if it
// had been set on the made processing, and until then the audio passes as it is.
#include "audio_processor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr size_t kFrame = 80; // 10 ms at the engine's 8 kHz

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

} // namespace

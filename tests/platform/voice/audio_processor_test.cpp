// The capture processing is made at the first stream: what was set before must then act exactly as if it
// had been set on the made processing, and until then the audio passes as it is.
#include "audio_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "inner_rate.h"
#include "voe/g729.h"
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

// Speech-like sound, the same on every call: syllables of a voiced source (glottal pulses at a gliding
// pitch of 100-160 Hz) through the three formant resonators of a vowel, with attack and decay, between
// short and long pauses; peaks at 16000.
std::vector<int16_t> Syllables(size_t seconds)
{
    static const double kVowels[][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480},
                                        {570, 840, 2410},  {300, 870, 2240},  {660, 1720, 2410},
                                        {490, 1350, 1690}, {440, 1020, 2240}};
    const double rate = voe::kInnerRateHz;
    std::vector<double> sound(seconds * voe::kInnerRateHz, 0.0);
    uint32_t state = 2024;
    const auto random = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / static_cast<double>(1u << 24);
    };
    size_t at = 4000;
    while (at < sound.size()) {
        const size_t length = static_cast<size_t>((0.12 + 0.2 * random()) * rate);
        const double *formants = kVowels[static_cast<size_t>(random() * 8) % 8];
        const double pitchFrom = 100 + 60 * random(), pitchTo = 100 + 60 * random();
        double y1[3] = {}, y2[3] = {}, phase = 0, glottal = 0;
        for (size_t i = 0; i < length && at + i < sound.size(); ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(length);
            phase += (pitchFrom + (pitchTo - pitchFrom) * t) / rate;
            double pulse = 0;
            if (phase >= 1) {
                phase -= 1;
                pulse = 1;
            }
            glottal = 0.95 * glottal + pulse;
            double v = glottal;
            for (int k = 0; k < 3; ++k) {
                const double r = std::exp(-M_PI * (60 + 40 * k) / rate);
                const double c = 2 * r * std::cos(2 * M_PI * formants[k] / rate);
                const double y = v + c * y1[k] - r * r * y2[k];
                y2[k] = y1[k];
                y1[k] = y;
                v = y * (1 - r) * (k == 0 ? 1.0 : 1.5);
            }
            sound[at + i] = v * std::min(1.0, std::min(t / 0.15, (1 - t) / 0.3));
        }
        at += length +
              static_cast<size_t>((random() < 0.3 ? 0.25 + 0.3 * random() : 0.04 + 0.08 * random()) * rate);
    }
    double peak = 1e-9;
    for (double v : sound)
        peak = std::max(peak, std::fabs(v));
    std::vector<int16_t> out(sound.size());
    for (size_t i = 0; i < sound.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(16000 * sound[i] / peak));
    return out;
}

double FrameEnergy(const int16_t *x)
{
    double e = 0;
    for (size_t i = 0; i < kFrame; ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e / kFrame;
}

// The capture processing as the engine sets it up, the sound server device's 80 ms stream delay, and as
// far end the processed microphone itself, G.729 coded and back `lagFrames` later (the echo test); none
// at all when `lagFrames` is 0. There is no echo path: the microphone holds only the talker.
std::vector<int16_t> ThroughEchoTest(const std::vector<int16_t> &talker, size_t lagFrames)
{
    voe::CaptureProcessor p;
    Configure(p);
    p.SetStreamDelayMs(80);
    EXPECT_TRUE(p.Prepare());
    // A fresh coder for each run: its state is process-wide.
    G729EncoderFree();
    G729DecoderFree();
    G729EncoderCreate();
    G729DecoderCreate();
    std::vector<int16_t> out(talker.size());
    for (size_t f = 0; f < talker.size() / kFrame; ++f) {
        int16_t far[kFrame] = {};
        if (lagFrames > 0 && f >= lagFrames) {
            uint8_t bits[kG729FrameBytes];
            G729Encode(out.data() + (f - lagFrames) * kFrame, kG729FrameSamples, bits);
            G729Decode(bits, kG729FrameBytes, far);
        }
        std::copy_n(talker.data() + f * kFrame, kFrame, out.data() + f * kFrame);
        p.AnalyzePlayout(far, kFrame);
        p.ProcessCapture(out.data() + f * kFrame, kFrame);
    }
    G729EncoderFree();
    G729DecoderFree();
    return out;
}

// On the echo test the far end is the caller's own voice a little later: the canceller's suppressor finds
// the live voice coherent with it and cuts holes into it though nothing echoes. Over the loop delays the
// test meets (20-120 ms), fewer than 1 % of the speech frames may come out more than 20 dB below the
// same processing with a silent far end (at the moderate suppression level 1.5 % did, in stretches of up
// to 190 ms; now 0.5 %).
TEST(CaptureProcessing, TheCallersOwnVoiceComingBackIsNotTakenForEcho)
{
    std::vector<int16_t> talker(200 * kFrame, 0); // 2 s of quiet, then 32 s of talk
    const std::vector<int16_t> syllables = Syllables(16);
    talker.insert(talker.end(), syllables.begin(), syllables.end());
    talker.insert(talker.end(), syllables.begin(), syllables.end());
    const std::vector<int16_t> alone = ThroughEchoTest(talker, 0);
    const size_t frames = talker.size() / kFrame;
    double peak = 0;
    for (size_t f = 0; f < frames; ++f)
        peak = std::max(peak, FrameEnergy(alone.data() + f * kFrame));
    size_t speech = 0, holes = 0;
    for (size_t lagMs = 20; lagMs <= 120; lagMs += 10) {
        const std::vector<int16_t> out = ThroughEchoTest(talker, lagMs / 10);
        size_t here = 0;
        for (size_t f = 0; f < frames; ++f) {
            const double reference = FrameEnergy(alone.data() + f * kFrame);
            if (reference < peak * 1e-3)
                continue;
            ++speech;
            here += FrameEnergy(out.data() + f * kFrame) < reference / 100;
        }
        std::printf("echo back after %zu ms: %zu frames 20 dB down\n", lagMs, here);
        holes += here;
    }
    EXPECT_LT(holes * 100, speech) << holes << " of " << speech << " speech frames 20 dB down";
}

} // namespace

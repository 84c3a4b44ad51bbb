// The G.729 tone loop that the local service plays to answered calls decodes to what it is said to be:
// half a second of a clear 440 Hz tone, then half a second of silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <bcg729/decoder.h>
}

namespace {

std::vector<std::vector<uint8_t>> ReadFrames()
{
    std::vector<std::vector<uint8_t>> frames;
    std::ifstream f(PL_TONE_FILE);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty())
            continue;
        std::vector<uint8_t> frame;
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            frame.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        frames.push_back(frame);
    }
    return frames;
}

// Power of `samples` at `hz` (Goertzel), relative to the total power.
double ShareAt(const std::vector<int16_t> &samples, double hz)
{
    const double w = 2.0 * M_PI * hz / 8000.0, c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, total = 0;
    for (int16_t x : samples) {
        const double s = x + c * s1 - s2;
        s2 = s1;
        s1 = s;
        total += double(x) * x;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return total > 0 ? 2.0 * power / (total * samples.size()) : 0.0;
}

double Rms(const std::vector<int16_t> &samples)
{
    double sum = 0;
    for (int16_t x : samples)
        sum += double(x) * x;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

TEST(LocalServiceTone, LoopDecodesToHalfASecondOf440HzThenSilence)
{
    const auto frames = ReadFrames();
    ASSERT_EQ(frames.size(), 100u);
    bcg729DecoderChannelContextStruct *decoder = initBcg729DecoderChannel();
    ASSERT_NE(decoder, nullptr);
    std::vector<int16_t> pcm;
    for (int pass = 0; pass < 2; ++pass) { // the second pass: the coder state of a repeated loop
        pcm.clear();
        for (const auto &frame : frames) {
            ASSERT_EQ(frame.size(), 10u);
            int16_t out[80];
            bcg729Decoder(decoder, frame.data(), 10, 0, 0, 0, out);
            pcm.insert(pcm.end(), out, out + 80);
        }
    }
    closeBcg729DecoderChannel(decoder);
    const std::vector<int16_t> on(pcm.begin() + 400, pcm.begin() + 3600); // inside the tone half
    const std::vector<int16_t> off(pcm.begin() + 4400, pcm.end());        // inside the silent half
    EXPECT_GT(Rms(on), 2000.0);
    EXPECT_GT(ShareAt(on, 440.0), 0.8) << "most of the power at 440 Hz";
    EXPECT_LT(ShareAt(on, 880.0), 0.05);
    EXPECT_LT(Rms(off), 100.0);
}

} // namespace

/*
 * Holds the process-wide G.729 encoder and decoder to their return values and last-error codes,
 * then checks that concealing a gap leaves later decoding undisturbed. Each coder exists once per
 * process, so a create fails until the one before it is freed, and each test frees what it made.
 * The second test encodes one signal and decodes it twice, without and with a gap, to compare the
 * samples.
 */
#include "voe/g729.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "g729_internal.h"

namespace {

TEST(G729Coders, ProcessWideErrorCodes)
{
    int16_t pcm[80] = {};
    uint8_t bits[20] = {};
    EXPECT_EQ(G729Encode(pcm, 80, bits), -1);
    EXPECT_EQ(G729EncoderLastError(), G729_ENC_NOT_CREATED);
    EXPECT_EQ(G729EncoderFree(), -1);
    EXPECT_EQ(G729EncoderLastError(), -2003);
    EXPECT_EQ(G729Decode(bits, 10, pcm), -1);
    EXPECT_EQ(G729DecoderLastError(), -1003);
    EXPECT_EQ(G729DecoderFree(), -1);
    EXPECT_EQ(G729DecoderLastError(), -1003);

    ASSERT_EQ(G729EncoderCreate(), 0);
    EXPECT_EQ(G729EncoderLastError(), 0);
    EXPECT_EQ(G729EncoderCreate(), -1);
    EXPECT_EQ(G729EncoderLastError(), -2001);
    EXPECT_EQ(G729Encode(pcm, 80, bits), 10); // the first encoder stays
    // A call takes exactly one frame of 80 samples: two frames at once are refused, not cut to the
    // first.
    EXPECT_EQ(G729Encode(pcm, 160, bits), -1);
    EXPECT_EQ(G729EncoderLastError(), -2004);
    EXPECT_EQ(G729EncoderFree(), 0);

    ASSERT_EQ(G729DecoderCreate(), 0);
    EXPECT_EQ(G729DecoderCreate(), -1);
    EXPECT_EQ(G729DecoderLastError(), -1001);
    EXPECT_EQ(G729Decode(bits, 20, pcm), -1);
    EXPECT_EQ(G729DecoderLastError(), -1004);
    EXPECT_EQ(G729Decode(bits, 10, pcm), 80);
    // A successful decode clears the -1004 left by the refused call above.
    EXPECT_EQ(G729DecoderLastError(), 0);
    EXPECT_EQ(G729DecoderFree(), 0);
}

// A gap the playout fills with concealment and then with the frames it held back: the concealment is
// the concealing decoder's alone, so the frames decode after it exactly as they do with no gap at all,
// and the concealment goes on from the speech before it.
TEST(G729Coders, ConcealingApartLeavesTheDecoderAtTheLastFrame)
{
    constexpr int kFrames = 60, kBefore = 20, kGap = 30;
    std::vector<uint8_t> bits(kFrames * 10);
    ASSERT_EQ(G729EncoderCreate(), 0);
    for (int f = 0; f < kFrames; ++f) {
        int16_t pcm[80];
        for (int i = 0; i < 80; ++i) {
            const double n = f * 80 + i;
            // The periods are 57 and 3 * 19 samples, so the sum repeats every 57; its peak stays
            // under 8000, well inside int16_t.
            pcm[i] =
                static_cast<int16_t>(6000 * std::sin(n * 2 * M_PI / 57) + 2000 * std::sin(n * 2 * M_PI / 19));
        }
        ASSERT_EQ(G729Encode(pcm, 80, &bits[f * 10]), 10);
    }
    ASSERT_EQ(G729EncoderFree(), 0);
    auto rms = [](const int16_t *pcm) {
        double sum = 0;
        for (int i = 0; i < 80; ++i)
            sum += static_cast<double>(pcm[i]) * pcm[i];
        return std::sqrt(sum / 80);
    };

    std::vector<int16_t> reference(kFrames * 80);
    ASSERT_EQ(G729DecoderCreate(), 0);
    for (int f = 0; f < kFrames; ++f)
        ASSERT_EQ(voe::G729DecodeFollowed(&bits[f * 10], &reference[f * 80]), 80);
    ASSERT_EQ(G729DecoderFree(), 0);

    std::vector<int16_t> gapped(kFrames * 80);
    // A fresh decoder, so both passes start from the same state and can be compared sample by
    // sample.
    ASSERT_EQ(G729DecoderCreate(), 0);
    for (int f = 0; f < kBefore; ++f)
        ASSERT_EQ(voe::G729DecodeFollowed(&bits[f * 10], &gapped[f * 80]), 80);
    int16_t concealed[80];
    ASSERT_EQ(voe::G729ConcealApart(concealed), 80);
    // The first concealed frame must keep over half the level of frame 19, the last one decoded,
    // so silence would fail.
    EXPECT_GT(rms(concealed), rms(&reference[(kBefore - 1) * 80]) / 2);
    for (int n = 1; n < kGap; ++n)
        ASSERT_EQ(voe::G729ConcealApart(concealed), 80);
    for (int f = kBefore; f < kFrames; ++f)
        ASSERT_EQ(voe::G729DecodeFollowed(&bits[f * 10], &gapped[f * 80]), 80);
    ASSERT_EQ(G729DecoderFree(), 0);
    EXPECT_EQ(gapped, reference);
}

} // namespace

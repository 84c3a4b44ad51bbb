// The codec layer over the process-wide coders, and a tone through encode and decode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "voe/g729.h"
#include "voice_test_support.h"

namespace {

TEST(G729CodecLayer, FramesSidAndZeroFilledOutput)
{
    G729Inst *enc = nullptr;
    G729Inst *dec = nullptr;
    // Without coders the outputs are silence, never what the buffers held before.
    int16_t pcm[80];
    uint8_t bits[20];
    std::memset(bits, 0xAB, sizeof bits);
    std::memset(pcm, 0x55, sizeof pcm);
    EXPECT_EQ(WebRtcG729_Encode(nullptr, pcm, 80, bits), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bits[i], 0) << i;
    int16_t type = 0;
    EXPECT_EQ(WebRtcG729_Decode(nullptr, bits, 10, pcm, &type), 80);
    for (int16_t s : pcm)
        EXPECT_EQ(s, 0);

    ASSERT_EQ(WebRtcG729_CreateEnc(&enc), 0);
    ASSERT_EQ(WebRtcG729_EncoderInit(&enc), 0);
    ASSERT_EQ(WebRtcG729_EncoderInit(&enc), 0); // the existing encoder is kept
    ASSERT_EQ(WebRtcG729_CreateEnc(&dec), 0);
    ASSERT_EQ(WebRtcG729_DecoderInit(&dec), 0);

    vt::Sine sine{1000, 8000, 8000};
    int16_t in[160];
    sine(in, 160);
    EXPECT_EQ(WebRtcG729_Encode(enc, in, 160, bits), 10); // only the first 80 samples
    EXPECT_EQ(WebRtcG729_Encode(enc, in + 80, 80, bits + 10), 10);
    int16_t out[160];
    type = 0;
    EXPECT_EQ(WebRtcG729_Decode(dec, bits, 20, out, &type), 80); // the first 10 bytes
    EXPECT_EQ(type, 1);
    const uint8_t sid[2] = {0x12, 0x34};
    EXPECT_EQ(WebRtcG729_Decode(dec, sid, 2, out, &type), 0);
    EXPECT_EQ(type, 1);

    EXPECT_EQ(WebRtcG729_FreeEnc(enc), 0);
    EXPECT_EQ(WebRtcG729_FreeDec(dec), 0);
    EXPECT_EQ(G729EncoderFree(), -1); // both process-wide coders are gone
    EXPECT_EQ(G729DecoderFree(), -1);
}

TEST(G729CodecLayer, ToneKeepsItsFrequencyAndLevelThroughCoding)
{
    ASSERT_EQ(G729EncoderCreate(), 0);
    ASSERT_EQ(G729DecoderCreate(), 0);
    vt::Sine sine{1000, 8000, 8000};
    std::vector<int16_t> out;
    for (int frame = 0; frame < 100; ++frame) { // one second
        int16_t in[80];
        sine(in, 80);
        uint8_t bits[10];
        ASSERT_EQ(G729Encode(in, 80, bits), 10);
        int16_t pcm[80];
        ASSERT_EQ(G729Decode(bits, 10, pcm), 80);
        out.insert(out.end(), pcm, pcm + 80);
    }
    const int16_t *tail = out.data() + 4000; // after the coder has settled
    EXPECT_GT(vt::ToneShare(tail, 4000, 1000, 8000), 0.9);
    EXPECT_LT(vt::ToneShare(tail, 4000, 1500, 8000), 0.02);
    const double rms = vt::Rms(tail, 4000);
    EXPECT_GT(rms, 8000 / std::sqrt(2.0) * 0.5);
    EXPECT_LT(rms, 8000 / std::sqrt(2.0) * 1.5);
    EXPECT_EQ(G729EncoderFree(), 0);
    EXPECT_EQ(G729DecoderFree(), 0);
}

} // namespace

#include "voe/g729.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(G729Encode(pcm, 160, bits), -1);
    EXPECT_EQ(G729EncoderLastError(), -2004);
    EXPECT_EQ(G729EncoderFree(), 0);

    ASSERT_EQ(G729DecoderCreate(), 0);
    EXPECT_EQ(G729DecoderCreate(), -1);
    EXPECT_EQ(G729DecoderLastError(), -1001);
    EXPECT_EQ(G729Decode(bits, 20, pcm), -1);
    EXPECT_EQ(G729DecoderLastError(), -1004);
    EXPECT_EQ(G729Decode(bits, 10, pcm), 80);
    EXPECT_EQ(G729DecoderLastError(), 0);
    EXPECT_EQ(G729DecoderFree(), 0);
}

} // namespace

// Checked RTP and RTCP parsing, report building and receive statistics.
#include "rtp_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// b0 is the whole first header byte (version, padding bit, extension bit, CSRC count) and pt the
// whole second one, marker bit included. extra goes between the 12 fixed bytes and the payload.
// The 0x11 filler also ends the packet, so a case that sets the padding bit must write its own
// last byte, or it would claim 17 bytes of padding.
Bytes Rtp(uint8_t b0, uint8_t pt, size_t payload, Bytes extra = {})
{
    Bytes p = {b0, pt, 0x12, 0x34, 0, 0, 0x01, 0x40, 0xDE, 0xAD, 0xBE, 0xEF};
    for (uint8_t b : extra)
        p.push_back(b);
    p.resize(p.size() + payload, 0x11);
    return p;
}

TEST(RtpParse, AcceptsWholePacketsAndFindsThePayload)
{
    voe::RtpHeader h;
    Bytes plain = Rtp(0x80, 0x80 | 18, 20);
    ASSERT_TRUE(voe::ParseRtp(plain.data(), plain.size(), h));
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.payloadType, 18);
    EXPECT_EQ(h.sequence, 0x1234);
    EXPECT_EQ(h.timestamp, 0x140u);
    EXPECT_EQ(h.ssrc, 0xDEADBEEFu);
    EXPECT_EQ(h.payloadLength, 20u);
    EXPECT_EQ(h.payload, plain.data() + 12);

    // Two CSRCs, a one-word extension, 3 bytes of padding.
    Bytes full = Rtp(0x80 | 0x20 | 0x10 | 2, 18, 0, {0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 1, 9, 9, 9, 9});
    // The payload starts at byte 28: 12 fixed, 8 of CSRCs, 4 of extension header and 4 of
    // extension data. The padding count includes its own byte, so of the 13 bytes added here the
    // last 3 drop out and 10 remain.
    full.insert(full.end(), 10, 0x22);
    full.insert(full.end(), {0, 0, 3});
    ASSERT_TRUE(voe::ParseRtp(full.data(), full.size(), h));
    EXPECT_EQ(h.payloadLength, 10u);
    EXPECT_EQ(h.payload[0], 0x22);
}

TEST(RtpParse, RefusesWhatRunsPastTheEnd)
{
    struct Case
    {
        const char *what;
        Bytes packet;
    };
    // Four bytes follow the header, so a count of 5 would reach back into it.
    Bytes padTooLong = Rtp(0xA0, 18, 4);
    padTooLong.back() = 5;
    Bytes padZero = Rtp(0xA0, 18, 4);
    padZero.back() = 0;
    // Each packet breaks one rule: 0x8F claims 15 CSRCs, 60 bytes where 8 follow, and the
    // extension length of 5 words needs 20 bytes where 4 follow.
    const Case cases[] = {
        {"empty", {}},
        {"short header", Bytes(11, 0x80)},
        {"version 1", Rtp(0x40, 18, 20)},
        {"version 3", Rtp(0xC0, 18, 20)},
        {"CSRCs past the end", Rtp(0x8F, 18, 8)},
        {"extension header past the end", Rtp(0x90, 18, 2)},
        {"extension words past the end", Rtp(0x90, 18, 0, {0xBE, 0xDE, 0x00, 0x05, 1, 2, 3, 4})},
        {"padding longer than the payload", padTooLong},
        {"padding count zero", padZero},
    };
    for (const auto &c : cases) {
        voe::RtpHeader h;
        EXPECT_FALSE(voe::ParseRtp(c.packet.data(), c.packet.size(), h)) << c.what;
    }
}

TEST(Rtcp, BuiltReportsParseAndBrokenLengthsAreRefused)
{
    voe::RtcpSenderInfo sender{0x0102030405060708ULL, 1000, 50, 1000};
    voe::RtcpReportBlock block;
    block.sourceSsrc = 0xCAFE;
    block.fractionLost = 25;
    block.cumulativeLost = 3;
    block.jitter = 17;
    uint8_t buf[128];
    const size_t n = voe::BuildRtcpReport(buf, sizeof buf, 0x1234, &sender, &block, "me@host");
    ASSERT_GT(n, 0u);
    EXPECT_EQ(n % 4, 0u);
    EXPECT_EQ(buf[1], 200);
    voe::RtcpInfo info;
    ASSERT_TRUE(voe::ParseRtcp(buf, n, info));
    EXPECT_TRUE(info.hasSenderReport);
    EXPECT_EQ(info.senderSsrc, 0x1234u);
    // The middle 32 bits of the 64-bit NTP time 0x0102030405060708.
    EXPECT_EQ(info.ntpMiddle, 0x03040506u);
    EXPECT_EQ(info.reportBlocks, 1);
    EXPECT_EQ(info.fractionLost, 25);
    EXPECT_EQ(info.cumulativeLost, 3);
    EXPECT_EQ(info.jitter, 17u);

    const size_t rr = voe::BuildRtcpReport(buf, sizeof buf, 0x1234, nullptr, nullptr, "x");
    ASSERT_TRUE(voe::ParseRtcp(buf, rr, info));
    // info still holds the sender report parsed above, so this also checks that parsing clears the
    // flag.
    EXPECT_FALSE(info.hasSenderReport);
    EXPECT_EQ(buf[1], 201);
    EXPECT_EQ(voe::BuildRtcpReport(buf, 8, 1, &sender, &block, "x"), 0u); // too small

    uint8_t copy[128];
    std::copy(buf, buf + 128, copy);
    EXPECT_FALSE(voe::ParseRtcp(copy, rr - 1, info)); // lengths no longer add up
    // The length field counts 32-bit words less one: 40 means 164 bytes.
    copy[3] = 40;                                     // first packet longer than the datagram
    EXPECT_FALSE(voe::ParseRtcp(copy, rr, info));
    std::copy(buf, buf + 128, copy);
    copy[0] = 0x41; // version 1
    EXPECT_FALSE(voe::ParseRtcp(copy, rr, info));
    std::copy(buf, buf + 128, copy);
    copy[0] = 0x85; // five report blocks claimed in an 8-byte receiver report
    EXPECT_FALSE(voe::ParseRtcp(copy, rr, info));
    // The length matches the 8 bytes, but a compound packet has to open with a sender or receiver
    // report (200 or 201).
    const uint8_t sdesFirst[] = {0x81, 202, 0, 1, 0, 0, 0, 1};
    EXPECT_FALSE(voe::ParseRtcp(sdesFirst, sizeof sdesFirst, info));
}

TEST(RtpStats, LossAndSequenceWrap)
{
    voe::RtpReceiveStats stats;
    // 65530..65535, 0..9 with 3 and 4 missing: 16 expected, 14 received.
    uint16_t seq = 65530;
    // seq wraps to 0 at i = 6. Timestamp and arrival time both follow i, also across the two
    // skipped packets, so the transit time is constant and the jitter stays 0.
    for (int i = 0; i < 16; ++i, ++seq)
        if (seq != 3 && seq != 4)
            stats.OnPacket(seq, 160u * i, 160u * i);
    voe::RtcpReportBlock block;
    stats.FillReportBlock(block);
    // The upper 16 bits count the wraps: one wrap, then sequence 9.
    EXPECT_EQ(block.extendedHighestSequence, 0x10009u);
    EXPECT_EQ(block.cumulativeLost, 2);
    EXPECT_EQ(block.fractionLost, 2 * 256 / 16);
    EXPECT_EQ(block.jitter, 0u);
}

} // namespace

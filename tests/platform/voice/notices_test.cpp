// The packet time-out (8035) and the per-packet notices (8082, 8182), with a fake clock; malformed
// packets change nothing.
#include <gtest/gtest.h>

#include "voice_test_support.h"

namespace {

// Builds a fixed 12-byte RTP header followed by the payload. The defaults make a valid packet of
// two 10-byte G.729 frames; tests change the size, the payload type or single header bytes to get
// the other cases.
std::vector<uint8_t> G729Packet(uint16_t seq, size_t payload = 20, uint8_t pt = 18)
{
    std::vector<uint8_t> p = {0x80,
                              pt,
                              static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq),
                              0,
                              0,
                              static_cast<uint8_t>(seq >> 4),
                              static_cast<uint8_t>(seq << 4),
                              1,
                              2,
                              3,
                              4};
    // Growing the vector leaves the header alone and fills only the payload with 0x5A, a value the
    // extension case below also relies on.
    p.resize(12 + payload, 0x5A);
    return p;
}

// Each test gets its own engine on a fake clock, with one channel already receiving but not
// playing.
class Notices : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ch = engine.OpenChannel(transport);
        ASSERT_GE(ch, 0);
        ASSERT_EQ(engine.base->StartReceive(ch), 0);
    }
    int Feed(uint16_t seq)
    {
        auto p = G729Packet(seq);
        return engine.net->ReceivedRTPPacket(ch, p.data(), p.size());
    }
    // The engine checks the time-out on its own thread: give it a moment to have looked.
    void LetEngineLook() { engine.observer.WaitFor(-1, 1, 100); }

    // Must stay above the engine, whose initializer takes the clock: members are built in the
    // order they are declared.
    std::shared_ptr<voe::FakeClock> clock = std::make_shared<voe::FakeClock>();
    vt::TestEngine engine{clock};
    vt::CapturingTransport transport;
    int ch = -1;
};

TEST_F(Notices, SixtySecondsWithoutRtpThenPacketsAgain)
{
    // One millisecond short of the 60000 that count as a time-out, so the next step of 1 ms lands
    // exactly on the limit.
    clock->AdvanceMs(59999);
    LetEngineLook();
    EXPECT_EQ(engine.observer.Count(voe::VE_RECEIVE_PACKET_TIMEOUT), 0u);
    clock->AdvanceMs(1);
    ASSERT_TRUE(engine.observer.WaitFor(voe::VE_RECEIVE_PACKET_TIMEOUT, 1, 5000));
    clock->AdvanceMs(120000); // still the same time-out: no second notice
    LetEngineLook();
    EXPECT_EQ(engine.observer.Count(voe::VE_RECEIVE_PACKET_TIMEOUT), 1u);

    ASSERT_EQ(Feed(1), 0);
    ASSERT_EQ(Feed(2), 0);
    ASSERT_EQ(Feed(3), 0);
    // The packet that ends the time-out is announced as the restart alone, not also as received,
    // so three packets give three notices after the time-out.
    const std::vector<int> want = {voe::VE_RECEIVE_PACKET_TIMEOUT, voe::VE_PACKET_RECEIPT_RESTARTED,
                                   voe::VE_RTP_RECEIVED, voe::VE_RTP_RECEIVED};
    EXPECT_EQ(engine.observer.Codes(), want);

    // RTCP changes nothing; packets keep the time-out away; a new silence times out again.
    uint8_t rr[8] = {0x80, 201, 0, 1, 0, 0, 0, 9};
    EXPECT_EQ(engine.net->ReceivedRTCPPacket(ch, rr, sizeof rr), 0);
    clock->AdvanceMs(59000);
    ASSERT_EQ(Feed(4), 0);
    // 118 s have now passed since packet 3 but only 59 s since packet 4, so a count still at 1
    // shows that packet 4 restarted the wait. The next 1000 ms complete its 60 s.
    clock->AdvanceMs(59000);
    LetEngineLook();
    EXPECT_EQ(engine.observer.Count(voe::VE_RECEIVE_PACKET_TIMEOUT), 1u);
    clock->AdvanceMs(1000);
    ASSERT_TRUE(engine.observer.WaitFor(voe::VE_RECEIVE_PACKET_TIMEOUT, 2, 5000));
    ASSERT_EQ(Feed(5), 0);
    EXPECT_EQ(engine.observer.Codes().back(), voe::VE_PACKET_RECEIPT_RESTARTED);
}

TEST_F(Notices, MalformedPacketsAreRefusedAndNeverDecoded)
{
    struct Case
    {
        const char *what;
        std::vector<uint8_t> packet;
    };
    auto wrongVersion = G729Packet(1);
    // The top two bits hold the version: 0x40 is version 1, where RTP needs 2.
    wrongVersion[0] = 0x40;
    auto csrcPastEnd = G729Packet(1, 4);
    // The low four bits announce 15 CSRCs, which take 60 bytes, but only 4 follow the header.
    csrcPastEnd[0] = 0x8F;
    auto extPastEnd = G729Packet(1, 8);
    extPastEnd[0] = 0x90;
    // Bytes 14 and 15 give the extension length in 32-bit words: 0x40 with the 0x5A filler makes
    // 0x405A, or 16474 words, in a packet of 20 bytes.
    extPastEnd[14] = 0x40;
    auto padPastEnd = G729Packet(1, 10);
    padPastEnd[0] = 0xA0;
    // With the padding bit set the last byte is the padding count: 200 is more than the whole
    // 22-byte packet.
    padPastEnd.back() = 200;
    const Case cases[] = {
        {"short", std::vector<uint8_t>(8, 0x80)},
        {"wrong version", wrongVersion},
        {"CSRCs past the end", csrcPastEnd},
        {"extension past the end", extPastEnd},
        {"padding past the end", padPastEnd},
        {"unknown payload type", G729Packet(1, 20, 0)},
        {"G.729 payload of 15 bytes", G729Packet(1, 15)},
        {"empty G.729 payload", G729Packet(1, 0)},
    };
    // SetUp does not start playout; it has to run here so that a packet wrongly let through could
    // be heard at the speaker.
    ASSERT_EQ(engine.base->StartPlayout(ch), 0);
    for (const auto &c : cases) {
        EXPECT_EQ(engine.net->ReceivedRTPPacket(ch, c.packet.data(), c.packet.size()), -1) << c.what;
        EXPECT_EQ(engine.base->LastError(), voe::VE_INVALID_PACKET) << c.what;
    }
    EXPECT_EQ(engine.net->ReceivedRTPPacket(ch, nullptr, 0), -1);
    EXPECT_EQ(engine.net->ReceivedRTPPacket(ch + 5, cases[0].packet.data(), 12), -1);
    EXPECT_EQ(engine.base->LastError(), voe::VE_CHANNEL_NOT_VALID);
    // Refused packets raise no notice at all, neither for the packet nor for the error.
    EXPECT_TRUE(engine.observer.Codes().empty());
    engine.device->Pump(20);
    for (int16_t s : engine.TakeSpeaker())
        ASSERT_EQ(s, 0); // nothing reached the decoder

    // A SID frame after two speech frames, and a telephone-event packet, are whole packets.
    auto sid = G729Packet(2, 22);
    // 22 bytes are two 10-byte speech frames and a 2-byte SID frame, while the 15 bytes refused
    // above fit no such split.
    EXPECT_EQ(engine.net->ReceivedRTPPacket(ch, sid.data(), sid.size()), 0);
    auto event = G729Packet(3, 4, 101);
    EXPECT_EQ(engine.net->ReceivedRTPPacket(ch, event.data(), event.size()), 0);
    EXPECT_EQ(engine.observer.Count(voe::VE_RTP_RECEIVED), 2u);
}

TEST_F(Notices, PacketsBeforeStartReceiveAreDropped)
{
    // Undoes the StartReceive of SetUp; the channel itself remains, yet a well-formed packet is
    // refused and raises no notice.
    ASSERT_EQ(engine.base->StopListen(ch), 0);
    EXPECT_EQ(Feed(1), -1);
    EXPECT_TRUE(engine.observer.Codes().empty());
}

} // namespace

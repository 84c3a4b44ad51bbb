// The engine's threads (real-time device, time-out thread) against callers on other threads: a
// start/stop loop with packets fed from a receive thread while the device sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "voice_test_support.h"

namespace {

// Sends each RTP packet straight back into the same channel.
class SelfLoop : public voe::Transport
{
  public:
    voe::VoENetwork *net = nullptr;
    std::atomic<int> channel{-1};
    std::atomic<int> packets{0};
    int SendPacket(int ch, const void *data, size_t len) override
    {
        ++packets;
        net->ReceivedRTPPacket(ch, data, len);
        return 0;
    }
    int SendRTCPPacket(int, const void *, size_t) override { return 0; }
};

TEST(EngineThreads, HundredCallsStartAndStopCleanly)
{
    vt::TestEngine e{std::make_shared<voe::SystemClock>(), /*realTime=*/true};
    vt::Sine sine{1000, 6000};
    e.mic = std::ref(sine);
    SelfLoop loop;
    loop.net = e.net;
    ASSERT_EQ(e.base->Init(), 0);
    voe::CodecInst g729{};
    ASSERT_EQ(e.codec->GetCodec(0, g729), 0);
    for (int call = 0; call < 100; ++call) {
        const int ch = e.base->CreateChannel();
        ASSERT_GE(ch, 0);
        ASSERT_EQ(e.net->SetPacketTimeoutNotification(ch, true, 60), 0);
        ASSERT_EQ(e.codec->SetSendCodec(ch, g729), 0);
        ASSERT_EQ(e.codec->SetRecPayloadType(ch, g729), 0);
        ASSERT_EQ(e.net->RegisterExternalTransport(ch, loop), 0);
        // A receive thread feeding RTCP and junk while the call runs.
        std::atomic<bool> stop{false};
        std::thread receiver([&] {
            const uint8_t rr[8] = {0x80, 201, 0, 1, 0, 0, 0, 9};
            const uint8_t junk[5] = {0x80, 18, 0, 0, 0};
            while (!stop) {
                e.net->ReceivedRTCPPacket(ch, rr, sizeof rr);
                e.net->ReceivedRTPPacket(ch, junk, sizeof junk);
                std::this_thread::yield();
            }
        });
        ASSERT_EQ(e.base->StartReceive(ch), 0);
        ASSERT_EQ(e.base->StartSend(ch), 0);
        ASSERT_EQ(e.base->StartPlayout(ch), 0);
        if (call % 10 == 0)
            e.dtmf->SendTelephoneEvent(ch, call % 16, false, 160, 10);
        const int before = loop.packets.load();
        const size_t noticed = e.observer.Count(voe::VE_RTP_RECEIVED);
        ASSERT_TRUE(e.observer.WaitFor(voe::VE_RTP_RECEIVED, noticed + 1, 5000)) << call;
        // The notice may come from the receive thread's own packets: the call's first packet out is
        // waited for on its own.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (loop.packets.load() <= before && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(loop.packets.load(), before) << call;
        e.base->StopSend(ch);
        e.base->StopPlayout(ch);
        e.base->StopListen(ch);
        const int after = loop.packets.load();
        stop = true;
        receiver.join();
        ASSERT_EQ(e.base->DeleteChannel(ch), 0);
        EXPECT_EQ(loop.packets.load(), after); // nothing is sent once sending has stopped
    }
    EXPECT_EQ(e.observer.Count(voe::VE_RECEIVE_PACKET_TIMEOUT), 0u);
    EXPECT_FALSE(e.device->Running()); // no channel needs it any more
}

} // namespace

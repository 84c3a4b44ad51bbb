// The sent audio's time line, on a fake clock with a device that the test drives but that the engine
// takes for a real-time one: a late device's periods are all sent, in order, with their own timestamps;
// a stopped device is bridged with silence after a while, and the timestamps jump over the time nothing
// was sent; a recording holds the time from its start, also before the device delivers.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtp_packet.h"
#include "temp_folder.h"
#include "voe/g729.h"
#include "voice_test_support.h"

namespace {

constexpr double kToneRms = 1000; // a decoded frame of the test tone is far above this, silence far below
constexpr int kWaitMs = 20000;    // for what the process thread sends; it comes long before

struct Packet
{
    uint16_t sequence;
    uint32_t timestamp;
    bool marker;
    std::vector<double> frameRms; // each 10 ms frame, decoded
};

class SendTimeline : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(e.base->Init(), 0);
        ch = e.base->CreateChannel();
        ASSERT_GE(ch, 0);
        voe::CodecInst g729{};
        e.codec->GetCodec(0, g729);
        ASSERT_EQ(e.codec->SetSendCodec(ch, g729), 0);
        ASSERT_EQ(e.net->RegisterExternalTransport(ch, transport), 0);
        e.mic = vt::Sine{1000, 8000};
    }

    // StartSend, and the packet of silence that leaves at once, before the device delivers.
    void StartSending()
    {
        ASSERT_EQ(e.base->StartSend(ch), 0);
        ASSERT_TRUE(transport.WaitForRtp(1, kWaitMs));
    }

    // The clock moves on by `ms`, then the device delivers `periods` periods at once.
    void Deliver(int64_t ms, size_t periods)
    {
        clock->AdvanceMs(ms);
        ASSERT_EQ(e.device->Pump(periods), periods);
        delivered += periods;
    }

    // The clock moves on with nothing from the device; the bridge's next packet is waited for.
    void Bridge(int64_t ms)
    {
        const size_t before = transport.RtpCount();
        clock->AdvanceMs(ms);
        ASSERT_TRUE(transport.WaitForRtp(before + 1, kWaitMs));
    }

    // Every packet sent so far, its frames decoded in order.
    std::vector<Packet> Sent()
    {
        EXPECT_EQ(e.base->StopSend(ch), 0);
        G729DecoderCreate(); // the channel's own, when it exists already
        std::vector<Packet> packets;
        for (const auto &datagram : transport.TakeRtp()) {
            voe::RtpHeader rtp;
            EXPECT_TRUE(voe::ParseRtp(datagram.data(), datagram.size(), rtp));
            Packet p{rtp.sequence, rtp.timestamp, rtp.marker, {}};
            for (size_t at = 0; at + kG729FrameBytes <= rtp.payloadLength; at += kG729FrameBytes) {
                int16_t pcm[kG729FrameSamples];
                EXPECT_EQ(G729Decode(rtp.payload + at, kG729FrameBytes, pcm), kG729FrameSamples);
                p.frameRms.push_back(vt::Rms(pcm, kG729FrameSamples));
            }
            packets.push_back(std::move(p));
        }
        return packets;
    }

    static size_t ToneFrames(const std::vector<Packet> &packets, size_t from, size_t to)
    {
        size_t n = 0;
        for (size_t i = from; i < to; ++i)
            for (double rms : packets[i].frameRms)
                n += rms > kToneRms;
        return n;
    }

    std::shared_ptr<voe::FakeClock> clock = std::make_shared<voe::FakeClock>();
    vt::TestEngine e{clock, voe::FileAudioDevice::Pacing::kManualRealTime};
    vt::CapturingTransport transport;
    int ch = -1;
    size_t delivered = 0;
};

// A busy machine: the device's periods come up to 140 ms late, alone or many at once. Every one of them
// is sent, in order, the timestamps running on by 20 ms a packet; nothing is bridged.
TEST_F(SendTimeline, ALateDevicesPeriodsAreAllSentInOrder)
{
    ASSERT_NO_FATAL_FAILURE(StartSending());
    const std::vector<std::pair<int64_t, size_t>> schedule = {
        {0, 2},  {10, 1},  {10, 1}, {20, 2},   {140, 14}, {10, 1}, {10, 1}, {35, 4},   {35, 3}, {35, 4},
        {35, 3}, {100, 8}, {20, 2}, {140, 16}, {40, 4},   {60, 6}, {20, 2}, {130, 12}, {10, 1}, {10, 1},
        {45, 4}, {45, 5},  {20, 2}, {20, 2},   {80, 8},   {20, 2}, {20, 2}, {10, 1},
    };
    for (const auto &[ms, periods] : schedule)
        ASSERT_NO_FATAL_FAILURE(Deliver(ms, periods));
    ASSERT_EQ(delivered % 2, 0u);

    const std::vector<Packet> sent = Sent();
    ASSERT_EQ(sent.size(), 1 + delivered / 2) << "one packet of silence at the start, then the device's";
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(static_cast<uint16_t>(sent[i].sequence - sent[i - 1].sequence), 1u) << i;
        EXPECT_EQ(sent[i].timestamp - sent[i - 1].timestamp, 160u) << i;
        EXPECT_FALSE(sent[i].marker) << i;
    }
    // The tone throughout: no period was put aside or replaced by silence (the coder settles within the
    // first frame of the tone).
    EXPECT_GE(ToneFrames(sent, 1, sent.size()), delivered - 1);
    for (size_t i = 2; i < sent.size(); ++i)
        for (double rms : sent[i].frameRms)
            EXPECT_GT(rms, kToneRms) << "packet " << i;
}

// The device stops: after 150 ms without a period, silence is sent at the codec's pace, its first
// packet marked and its timestamp past the time nothing was sent; when the device comes back with what
// it kept, all of that is sent after the silence.
TEST_F(SendTimeline, AStoppedDeviceIsBridgedAndTheTimestampsJumpOverTheStop)
{
    ASSERT_NO_FATAL_FAILURE(StartSending());
    ASSERT_NO_FATAL_FAILURE(Deliver(0, 1));
    for (int i = 0; i < 19; ++i)
        ASSERT_NO_FATAL_FAILURE(Deliver(10, 1));
    const size_t beforeStop = transport.RtpCount();
    ASSERT_EQ(beforeStop, 11u);
    // 140 ms after the last period nothing is bridged yet.
    clock->AdvanceMs(140);
    ASSERT_NO_FATAL_FAILURE(Bridge(10)); // 150 ms: stopped
    for (int i = 0; i < 10; ++i)
        ASSERT_NO_FATAL_FAILURE(Bridge(20));
    // Back, with six periods it kept, then on time.
    ASSERT_NO_FATAL_FAILURE(Deliver(0, 6));
    for (int i = 0; i < 10; ++i)
        ASSERT_NO_FATAL_FAILURE(Deliver(10, 1));

    const std::vector<Packet> sent = Sent();
    ASSERT_EQ(sent.size(), beforeStop + 11 + 8);
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(static_cast<uint16_t>(sent[i].sequence - sent[i - 1].sequence), 1u) << i;
        // The last period came at 190 ms and the sent audio reached 200 ms; the stop was seen at 340 ms
        // and its first packet of silence covers 320 to 340 ms: the timestamps jump by 120 ms.
        const uint32_t step = i == beforeStop ? 160u + 120 * 8 : 160u;
        EXPECT_EQ(sent[i].timestamp - sent[i - 1].timestamp, step) << i;
        EXPECT_EQ(sent[i].marker, i == beforeStop) << i;
    }
    EXPECT_GE(ToneFrames(sent, 1, beforeStop), 19u); // before the stop
    // Silence while stopped (the decoder's first frame after the tone may still ring with it).
    EXPECT_LE(ToneFrames(sent, beforeStop, beforeStop + 11), 1u);
    EXPECT_EQ(ToneFrames(sent, beforeStop + 1, beforeStop + 11), 0u);
    EXPECT_GE(ToneFrames(sent, beforeStop + 11, sent.size()), 15u); // everything it delivered after
}

// A call's recording started before the device's first period holds that time (silence), then what the
// device captured, in both files of the call, which mix in step.
TEST_F(SendTimeline, ARecordingHoldsItsFirst20msBeforeTheDeviceDelivers)
{
    const TempFolder dir("pl_voice_");
    ASSERT_NO_FATAL_FAILURE(StartSending());
    ASSERT_EQ(e.base->StartPlayout(ch), 0);
    ASSERT_EQ(e.file->StartRecordingMicrophone(dir.File("Mic.pcm").c_str(), nullptr, -1), 0);
    ASSERT_EQ(e.file->StartRecordingPlayout(ch, dir.File("Speaker.pcm").c_str(), nullptr, -1), 0);
    ASSERT_NO_FATAL_FAILURE(Bridge(20)); // the device has still not delivered 20 ms after the start
    ASSERT_NO_FATAL_FAILURE(Deliver(0, 10));
    ASSERT_EQ(e.file->StopRecordingMicrophone(), 0);
    ASSERT_EQ(e.file->StopRecordingPlayout(ch), 0);
    ASSERT_EQ(e.file->MixPCMToWAV(dir.File("Mic.pcm").c_str(), dir.File("Speaker.pcm").c_str(),
                                  dir.File("call.wav").c_str()),
              0);

    SF_INFO info{};
    const std::vector<int16_t> wav = vt::ReadWav(dir.File("call.wav"), info);
    ASSERT_EQ(wav.size(), 12u * 160) << "20 ms before the device's first period, then its 100 ms";
    EXPECT_LT(vt::Rms(wav.data(), 320), 10.0) << "the first 20 ms: nothing was captured yet";
    // The tone from 20 ms on, past the resamplers' few milliseconds.
    EXPECT_GT(vt::ToneShare(wav.data() + 400, 1520, 1000), 0.8);
    EXPECT_GT(vt::Rms(wav.data() + 400, 1520), 3000.0);
}

// The two recordings of a call are started one after the other, and periods may run in between: the
// playout's file begins with silence for them, so that both files begin at the same moment.
TEST_F(SendTimeline, APlayoutRecordingStartedJustAfterTheMicrophonesBeginsWithIt)
{
    const TempFolder dir("pl_voice_");
    ASSERT_NO_FATAL_FAILURE(StartSending());
    ASSERT_EQ(e.base->StartPlayout(ch), 0);
    ASSERT_EQ(e.file->StartRecordingMicrophone(dir.File("Mic.pcm").c_str(), nullptr, -1), 0);
    ASSERT_NO_FATAL_FAILURE(Deliver(0, 3));
    ASSERT_EQ(e.file->StartRecordingPlayout(ch, dir.File("Speaker.pcm").c_str(), nullptr, -1), 0);
    ASSERT_NO_FATAL_FAILURE(Deliver(10, 10));
    ASSERT_EQ(e.file->StopRecordingMicrophone(), 0);
    ASSERT_EQ(e.file->StopRecordingPlayout(ch), 0);
    EXPECT_EQ(std::filesystem::file_size(dir.File("Mic.pcm")), 13u * 320);
    EXPECT_EQ(std::filesystem::file_size(dir.File("Speaker.pcm")), 13u * 320);
}

} // namespace

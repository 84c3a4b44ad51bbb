// Calls through the Conductor against a G.729 peer on 127.0.0.1: the tone both ways on local ports
// 15004/15005 with payload 18 at 20 ms, DTMF, recording, the packet time-out on a fake clock, stopping,
// busy ports, the device monitor and a call without a sound device. These bind the fixed ports and so
// never run in parallel.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "conductor.h"
#include "data/small_disk.h"
#include "media_test_support.h"
#include "rtp_peer.h"
#include "temp_folder.h"
#include "voice.h"

namespace {

using mt::EventLog;
using namespace std::chrono_literals;

class ConductorCall : public mt::VoiceFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(mt::WaitForCallPorts(60000));
        ASSERT_TRUE(peer_.ok());
        peer_.SetTarget(VOICE_LOCAL_RTP_PORT);
    }
    // Waits until the speaker has taken `samples` more samples.
    bool WaitSpeaker(size_t samples, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Speaker().size() < samples) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // The call's packets as it always sends them: payload 18 from the fixed port, one source, two
    // G.729 frames (20 bytes, 160 timestamp steps) each, 20 ms apart on average.
    static void ExpectG729Every20ms(const std::vector<rtp_peer::ReceivedPacket> &packets)
    {
        ASSERT_GT(packets.size(), 11u);
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(packets[i].payloadType, 18);
            EXPECT_EQ(packets[i].payloadBytes, 20u);
            EXPECT_EQ(packets[i].sourcePort, VOICE_LOCAL_RTP_PORT);
            EXPECT_EQ(packets[i].ssrc, packets[0].ssrc);
            if (i > 0) {
                EXPECT_EQ(static_cast<uint16_t>(packets[i].sequence - packets[i - 1].sequence), 1);
                EXPECT_EQ(packets[i].timestamp - packets[i - 1].timestamp, 160u);
            }
        }
        const double spanMs =
            std::chrono::duration<double, std::milli>(packets.back().arrival - packets[10].arrival).count();
        EXPECT_NEAR(spanMs / static_cast<double>(packets.size() - 11), 20.0, 2.0);
    }
    rtp_peer::RtpPeer peer_;
};

TEST_F(ConductorCall, ToneCrossesBothWaysOnTheFixedPortsWithG729In20msPackets)
{
    mt::TraceCapture trace;
    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    SetMic(mt::Sine{1000, 8000, 16000});
    ASSERT_EQ(StartCall(peer_.rtpPort()), 0);
    EXPECT_EQ(voice_sound_started(), 1);
    EXPECT_EQ(voice_get_state(), VOICE_STATE_SOUND_STARTED);
    // Media start happens once per call.
    EXPECT_EQ(StartCall(peer_.rtpPort()), 0);
    EXPECT_GE(trace.Find("Conductor::StartSound ---- End 2\n"), 0);

    // Microphone -> peer.
    ASSERT_TRUE(peer_.WaitForPackets(75, 5000));
    ExpectG729Every20ms(peer_.Packets());
    const auto heard = peer_.Received8k();
    ASSERT_GE(heard.size(), 8000u);
    const int16_t *tail = heard.data() + heard.size() - 4000; // the last half second
    EXPECT_GT(mt::Rms(tail, 4000), 1000);
    EXPECT_GT(mt::ToneShare(tail, 4000, 1000, 8000), 0.8);
    EXPECT_LT(mt::ToneShare(tail, 4000, 700, 8000), 0.05);

    // Peer -> speaker.
    SetMic({});
    ClearSpeaker();
    peer_.StartSending(mt::Sine{1000, 8000, 8000});
    ASSERT_TRUE(WaitSpeaker(16000, 5000));
    peer_.StopSending();
    const auto played = Speaker();
    const int16_t *last = played.data() + played.size() - 8000;
    EXPECT_GT(mt::Rms(last, 8000), 200); // the received audio's noise suppression lowers a steady tone
    // Most of it at 1 kHz (a late packet on a loaded machine is concealed with a little spread).
    EXPECT_GT(mt::ToneShare(last, 8000, 1000, 16000), 0.5);
    EXPECT_LT(mt::ToneShare(last, 8000, 1300, 16000), 0.05);
    EXPECT_EQ(peer_.BadPackets(), 0u);
}

// With no sound device at all the call still carries RTP: silence leaves at the codec's pace, packed as
// always, what the peer sends is taken (and dropped), and the listeners hear of it once.
TEST_F(ConductorCall, WithoutASoundDeviceSilenceLeavesAtTheCodecsPaceAndArrivingRtpIsTaken)
{
    EventLog &log = EventLog::Get();
    log.Clear();
    StartEngine({.soundDevice = false});
    ASSERT_EQ(voice_init(), 0);
    ASSERT_EQ(StartCall(peer_.rtpPort()), 0);
    ASSERT_TRUE(log.WaitFor(VOICE_EVENT_NO_SOUND_DEVICE, 1, 1000));

    ASSERT_TRUE(peer_.WaitForPackets(75, 5000));
    ExpectG729Every20ms(peer_.Packets());
    const auto heard = peer_.Received8k();
    ASSERT_GE(heard.size(), 4000u);
    EXPECT_LT(mt::Rms(heard.data() + heard.size() - 4000, 4000), 50);

    const size_t received = log.Count(VOICE_EVENT_RTP_RECEIVED);
    peer_.StartSending(mt::Sine{1000, 8000, 8000});
    EXPECT_TRUE(log.WaitFor(VOICE_EVENT_RTP_RECEIVED, received + 25, 5000));
    peer_.StopSending();
    EXPECT_EQ(voice_stop_sound(), 0);
    EXPECT_EQ(log.Count(VOICE_EVENT_NO_SOUND_DEVICE), 1u);
    EXPECT_EQ(peer_.BadPackets(), 0u);
}

TEST_F(ConductorCall, EveryDtmfKeyArrivesAsItsTwoTones)
{
    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    ASSERT_EQ(StartCall(peer_.rtpPort()), 0);
    ASSERT_TRUE(peer_.WaitForPackets(10, 5000));

    const double rows[] = {697, 770, 852, 941};
    const double cols[] = {1209, 1336, 1477, 1633};
    struct Key
    {
        char digit;
        int row, col;
    };
    const Key keys[] = {{'1', 0, 0}, {'2', 0, 1}, {'3', 0, 2}, {'A', 0, 3}, {'4', 1, 0}, {'5', 1, 1},
                        {'6', 1, 2}, {'B', 1, 3}, {'7', 2, 0}, {'8', 2, 1}, {'9', 2, 2}, {'c', 2, 3},
                        {'*', 3, 0}, {'0', 3, 1}, {'#', 3, 2}, {'d', 3, 3}};
    for (const Key &key : keys) {
        SCOPED_TRACE(key.digit);
        peer_.ClearReceived();
        ASSERT_EQ(voice_send_DTMF(key.digit), 0);
        ASSERT_TRUE(peer_.WaitForPackets(14, 3000)); // 280 ms: the 160 ms tone and some silence
        const auto heard = peer_.Received8k();
        // The loudest 80 ms of what arrived holds the key's two tones.
        size_t best = 0;
        double bestRms = 0;
        for (size_t at = 0; at + 640 <= heard.size(); at += 80) {
            const double rms = mt::Rms(heard.data() + at, 640);
            if (rms > bestRms)
                bestRms = rms, best = at;
        }
        ASSERT_GT(bestRms, 500);
        const int16_t *tone = heard.data() + best;
        std::vector<std::pair<double, double>> shares;
        for (double f : rows)
            shares.emplace_back(mt::ToneShare(tone, 640, f, 8000), f);
        for (double f : cols)
            shares.emplace_back(mt::ToneShare(tone, 640, f, 8000), f);
        std::sort(shares.rbegin(), shares.rend());
        const double a = std::min(shares[0].second, shares[1].second);
        const double b = std::max(shares[0].second, shares[1].second);
        EXPECT_EQ(a, rows[key.row]);
        EXPECT_EQ(b, cols[key.col]);
        EXPECT_GT(shares[1].first, 4 * shares[2].first);
    }
    EXPECT_EQ(voice_send_DTMF('!'), 0); // flash
    for (char bad : {'e', 'E', '+', ' ', '\0'})
        EXPECT_EQ(voice_send_DTMF(bad), -1) << int(bad);
}

std::vector<int16_t> ReadWav(const std::string &path, SF_INFO &info)
{
    info = SF_INFO{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames));
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

TEST_F(ConductorCall, RecordedCallGivesOneWavOfBothSidesAndDeletesThePcmFiles)
{
    namespace fs = std::filesystem;
    const TempFolder folder("pl_conductor_rec.");
    ASSERT_FALSE(folder.Path().empty());
    const fs::path dir = folder.Path();
    const std::string wav = (dir / "2013-05-07_14-03-59.wav").string();

    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    SetMic(mt::Sine{1000, 6000, 16000});
    ASSERT_EQ(StartCall(peer_.rtpPort()), 0);
    peer_.StartSending(mt::Sine{600, 6000, 8000});
    ASSERT_TRUE(device()->WaitForFrames(60, 3000)); // audio flows both ways

    const size_t before = device()->FramesRun();
    ASSERT_EQ(voice_record_start(wav.c_str()), 0);
    EXPECT_TRUE(fs::exists(dir / "Mic.pcm"));
    EXPECT_TRUE(fs::exists(dir / "Speaker.pcm"));
    ASSERT_TRUE(device()->WaitForFrames(before + 100, 3000));
    EXPECT_EQ(voice_record_stop(), 0);
    const size_t after = device()->FramesRun();
    peer_.StopSending();

    EXPECT_FALSE(fs::exists(dir / "Mic.pcm"));
    EXPECT_FALSE(fs::exists(dir / "Speaker.pcm"));
    SF_INFO info;
    const auto mixed = ReadWav(wav, info);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The recording spans the frames run while it was on.
    EXPECT_LE(mixed.size(), (after - before + 1) * 160);
    EXPECT_GE(mixed.size() + 2 * 160, (after - before - 1) * 160);
    ASSERT_GE(mixed.size(), 8000u);
    // Both sides are in it: the own microphone and the far end. A side missing leaves its tone's
    // share near 0. The far end comes over the network: on a loaded machine a late packet is
    // concealed, and the tone's phase jumps there spread its energy out of the one bin measured
    // (about 0.16 of it on a quiet machine, 0.09 seen under a full sanitizer run).
    const int16_t *tail = mixed.data() + mixed.size() - 8000;
    EXPECT_GT(mt::ToneShare(tail, 8000, 1000, 16000), 0.1);
    EXPECT_GT(mt::ToneShare(tail, 8000, 600, 16000), 0.05) << mt::ToneShare(tail, 8000, 600, 16000);
}

TEST_F(ConductorCall, RecordingPathWithoutFolderUsesTheCurrentFolderAndStopSoundFinishesIt)
{
    namespace fs = std::filesystem;
    const TempFolder folder("pl_conductor_cwd.");
    ASSERT_FALSE(folder.Path().empty());
    const fs::path dir = folder.Path();
    // Back in the old folder before the temporary one goes, on every way out.
    struct BackToTheOldFolder
    {
        ~BackToTheOldFolder()
        {
            std::error_code ignored;
            fs::current_path(old, ignored);
        }
        fs::path old = fs::current_path();
    } back;
    fs::current_path(dir);

    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    ASSERT_EQ(StartCall(peer_.rtpPort()), 0);
    ASSERT_EQ(voice_record_start("call.wav"), 0);
    EXPECT_TRUE(fs::exists(dir / "Mic.pcm"));
    EXPECT_TRUE(fs::exists(dir / "Speaker.pcm"));
    ASSERT_TRUE(device()->WaitForFrames(device()->FramesRun() + 20, 3000));
    // Hanging up while recording writes the file.
    EXPECT_EQ(voice_stop_sound(), 0);
    EXPECT_TRUE(fs::exists(dir / "call.wav"));
    EXPECT_FALSE(fs::exists(dir / "Mic.pcm"));
    EXPECT_FALSE(fs::exists(dir / "Speaker.pcm"));

    // A failed start still marks the recording: the next stop of the sound tries to finish it and
    // cleans up without a crash.
    ASSERT_EQ(StartCall(peer_.rtpPort()), 0);
    EXPECT_EQ(voice_record_start("no/such/folder/call.wav"), -1);
    mt::TraceCapture trace;
    EXPECT_EQ(voice_stop_sound(), 0);
    EXPECT_GE(trace.Find("webrtc StopRecordingCall"), 0);
    EXPECT_FALSE(fs::exists(dir / "no"));
}

// A recording that cannot be written whole (the disk is full) keeps nothing: no WAV file, no PCM file,
// and the recording's stop gives the errno, also when the end of the call finished the recording first.
TEST_F(ConductorCall, ARecordingOnAFullDiskKeepsNothingAndGivesTheErrno)
{
    namespace fs = std::filesystem;
    const SmallDisk disk("64k");
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs of our own (needs root)";
    const std::string wav = disk.Folder() + "2013-05-07_14-03-59.wav";
    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    const auto record = [&] {
        ASSERT_EQ(StartCall(peer_.rtpPort()), 0);
        ASSERT_EQ(voice_record_start(wav.c_str()), 0);
        ASSERT_TRUE(device()->WaitForFrames(device()->FramesRun() + 30, 3000)); // more than a buffer's worth
    };

    for (bool callEndsFirst : {false, true}) {
        SCOPED_TRACE(callEndsFirst ? "the call ends first" : "stopped while talking");
        ASSERT_TRUE(disk.Fill());
        ASSERT_NO_FATAL_FAILURE(record());
        mt::TraceCapture trace;
        if (callEndsFirst) {
            EXPECT_EQ(voice_stop_sound(), 0);
        }
        EXPECT_EQ(voice_record_stop(), ENOSPC);
        EXPECT_GE(trace.Find("not written"), 0);
        EXPECT_FALSE(fs::exists(wav));
        EXPECT_FALSE(fs::exists(disk.Folder() + "Mic.pcm"));
        EXPECT_FALSE(fs::exists(disk.Folder() + "Speaker.pcm"));
        EXPECT_EQ(voice_stop_sound(), 0);
        disk.Unfill();
    }

    // Room again: the next recording is whole.
    ASSERT_NO_FATAL_FAILURE(record());
    EXPECT_EQ(voice_record_stop(), 0);
    EXPECT_TRUE(fs::exists(wav));
}

TEST_F(ConductorCall, SixtySecondsWithoutRtpRaiseOneTimeoutThenPacketsFlowAgain)
{
    EventLog &log = EventLog::Get();
    StartEngine({.fakeClock = true});
    ASSERT_EQ(voice_init(), 0);
    ASSERT_EQ(StartCall(peer_.rtpPort()), 0);
    log.Clear();

    // The engine reports every RTCP period on its own clock.
    clock()->AdvanceMs(6000);
    ASSERT_TRUE(peer_.WaitForRtcp(1, 3000));
    EXPECT_EQ(peer_.RtcpSourcePort(), VOICE_LOCAL_RTP_PORT + 1);

    clock()->AdvanceMs(53000); // 59 s without RTP
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.Count(VOICE_EVENT_RTP_TIMEOUT), 0u);
    clock()->AdvanceMs(1500);
    ASSERT_TRUE(log.WaitFor(VOICE_EVENT_RTP_TIMEOUT, 1, 3000));
    clock()->AdvanceMs(120000); // still silent: no second notice
    std::this_thread::sleep_for(100ms);
    auto events = log.Events();
    ASSERT_EQ(log.Count(VOICE_EVENT_RTP_TIMEOUT), 1u);
    EXPECT_EQ(events[0].state, 0);
    EXPECT_EQ(events[0].text, "Channel[0]RTP timeout!!!\n");
    EXPECT_EQ(log.Count(VOICE_EVENT_RTP_RECEIVED), 0u);

    // The first packet after the time-out ends it (8082, no event); the next ones are reported.
    mt::Sine tone{1000, 4000, 8000};
    ASSERT_TRUE(peer_.SendPacket(std::ref(tone)));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.Count(VOICE_EVENT_RTP_RECEIVED), 0u);
    ASSERT_TRUE(peer_.SendPacket(std::ref(tone)));
    ASSERT_TRUE(log.WaitFor(VOICE_EVENT_RTP_RECEIVED, 1, 3000));
    ASSERT_TRUE(peer_.SendPacket(std::ref(tone)));
    ASSERT_TRUE(log.WaitFor(VOICE_EVENT_RTP_RECEIVED, 2, 3000));
    events = log.Events();
    EXPECT_EQ(events.back().state, 4);
    EXPECT_EQ(events.back().text, "Channel[0]RTP recevied!!!\n");

    // RTCP is not RTP: it raises nothing. Malformed RTP neither.
    const uint8_t receiverReport[8] = {0x80, 201, 0, 1, 0x12, 0x34, 0x56, 0x78};
    ASSERT_TRUE(peer_.SendRtcpRaw(receiverReport, sizeof receiverReport));
    const uint8_t shortRtp[6] = {0x80, 18, 0, 1, 0, 0};
    ASSERT_TRUE(peer_.SendRaw(shortRtp, sizeof shortRtp));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.Count(VOICE_EVENT_RTP_RECEIVED), 2u);
    EXPECT_EQ(log.Count(VOICE_EVENT_RTP_TIMEOUT), 1u);
}

TEST_F(ConductorCall, StopSoundJoinsBothReceiveThreadsAndFreesThePorts)
{
    mt::TraceCapture trace;
    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    ASSERT_EQ(StartCall(peer_.rtpPort()), 0);
    EXPECT_TRUE(mt::OwnsUdpPort(VOICE_LOCAL_RTP_PORT));
    EXPECT_TRUE(mt::OwnsUdpPort(VOICE_LOCAL_RTP_PORT + 1));
    peer_.StartSending(mt::Sine{1000, 4000, 8000});
    ASSERT_TRUE(device()->WaitForFrames(30, 3000));

    const int begin = trace.Find("Conductor::StopSound begin");
    EXPECT_LT(begin, 0);
    EXPECT_EQ(voice_stop_sound(), 0);
    const int stop = trace.Find("Conductor::StopSound begin");
    ASSERT_GE(stop, 0);
    // Both threads ended inside the stop, and the ports are given back when it returns.
    EXPECT_GT(trace.Find("RTPThreadRun Exit", stop), stop);
    EXPECT_GT(trace.Find("RTCPThreadRun Exit", stop), stop);
    // This process holds neither port any more (another run on the machine may take them at once).
    EXPECT_FALSE(mt::OwnsUdpPort(VOICE_LOCAL_RTP_PORT));
    EXPECT_FALSE(mt::OwnsUdpPort(VOICE_LOCAL_RTP_PORT + 1));
    EXPECT_EQ(voice_sound_started(), 0);
    EXPECT_EQ(voice_get_state(), VOICE_STATE_SOUND_STOPPED);
    // Nothing is sent any more. The peer counts on a thread of its own, so the packets sent before the stop
    // may still be on their way to its count: it settles first, then stays.
    size_t sent = peer_.PacketCount();
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(100ms);
        const size_t now = peer_.PacketCount();
        if (now == sent)
            break;
        sent = now;
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(peer_.PacketCount(), sent);
    peer_.StopSending();

    // The next call starts again.
    ASSERT_EQ(StartCall(peer_.rtpPort()), 0);
    EXPECT_EQ(voice_get_state(), VOICE_STATE_SOUND_STARTED);
    ASSERT_TRUE(peer_.WaitForPackets(sent + 5, 3000));
}

TEST_F(ConductorCall, BusyPortsLeaveTheCallWithoutAudioInThatDirection)
{
    mt::TraceCapture trace;
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(VOICE_LOCAL_RTP_PORT);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);

    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    EXPECT_EQ(StartCall(peer_.rtpPort(), 18, false), 0);
    EXPECT_GE(trace.Find("Invoke bind() error!"), 0);
    // The RTP receive thread ends at once; the RTCP one runs until the stop.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (trace.Find("RTPThreadRun Exit") < 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(trace.Find("RTPThreadRun Exit"), 0);
    EXPECT_LT(trace.Find("RTCPThreadRun Exit"), 0);
    EXPECT_EQ(voice_stop_sound(), 0);
    EXPECT_GE(trace.Find("RTCPThreadRun Exit"), 0);
    ::close(holder);
}

TEST_F(ConductorCall, DeviceMonitorMovesToTheDefaultDevicesWhenOneIsPluggedIn)
{
    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    ASSERT_EQ(StartCall(peer_.rtpPort()), 0);
    ASSERT_TRUE(device()->WaitForFrames(5, 3000));
    const int selections = device()->DefaultSelections();

    // The monitor looks every 1.5 s: the switch comes at its next look (two periods leave room for a
    // late wake-up of a loaded machine).
    device()->SetDeviceCounts(2, 1); // a headset microphone appears
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (device()->DefaultSelections() < selections + 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(device()->DefaultSelections(), selections + 2); // recording and playout
    // The call goes on.
    const size_t frames = device()->FramesRun();
    EXPECT_TRUE(device()->WaitForFrames(frames + 10, 3000));

    // Unplugged again: another switch; stopping the sound stops the monitor at once.
    device()->SetDeviceCounts(1, 1);
    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_EQ(voice_stop_sound(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 1000ms);
}

} // namespace

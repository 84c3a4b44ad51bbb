// The real phone SDK, in this process, against the bundled local service on 127.0.0.1: registration
// with the demo account (the SDK is given the MD5 hex of the password), refresh and keep-alive, a wrong
// password, the voice test number whose RTP comes back, the tone of an ordinary number, the refusing
// numbers with their codes, and a call that is never answered and hung up. Each case runs in a process
// of its own (the SDK starts once per process); calls use the fixed RTP ports 15004/15005.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "audio_measure.h"
#include "burst_signal.h"
#include "data/md5.h"
#include "e2e_fixture.h"
#include "phone_sdk.h"
#include "data/session_info.h"
#include "service/fake_sink.h"
#include "service/local_service_peer.h"
#include "service/server_detector.h"
#include "service/service_endpoints.h"
#include "service/service_request.h"
#include "voe/audio_device.h"
#include "voe/engine_config.h"
#include "voe/file_audio_device.h"

using namespace e2e;

namespace {

const std::string kDemoUid = "10001";
const std::string kDemoPassword = "123456";

class LocalService
{
  public:
    LocalService() : peer_({"--ring-seconds", "0.5", "--hangup-seconds", "1"}) {}

    // "127.0.0.1:<sip port>", the server text the client registers with.
    std::string Server() const { return "127.0.0.1:" + std::to_string(Sip()["port"].asInt()); }

    // The SIP server's state from the service's test control.
    Json::Value Sip() const
    {
        Json::Value v;
        Json::CharReaderBuilder b;
        std::string text = peer_.Control("sip"), errors;
        std::unique_ptr<Json::CharReader> reader(b.newCharReader());
        reader->parse(text.data(), text.data() + text.size(), &v, &errors);
        return v;
    }

    // Waits until `test` holds for the SIP server's state.
    bool WaitFor(const std::function<bool(const Json::Value &)> &test,
                 std::chrono::milliseconds timeout) const
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (test(Sip()))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The service's record of the call to that number (null when there is none).
    Json::Value Call(const std::string &number) const
    {
        const Json::Value state = Sip();
        for (const Json::Value &c : state["calls"])
            if (c["number"].asString() == number)
                return c;
        return Json::Value();
    }

  private:
    LocalServicePeer peer_;
};

// What the caller's speaker plays, at the device rate.
class Speaker
{
  public:
    void Add(const int16_t *samples, size_t count)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.insert(samples_.end(), samples, samples + count);
    }
    // The number of samples played so far.
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_.size();
    }
    // The last `seconds` played.
    std::vector<int16_t> Last(double seconds)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t n = std::min(samples_.size(), static_cast<size_t>(seconds * voe::kDeviceRateHz));
        return std::vector<int16_t>(samples_.end() - static_cast<std::ptrdiff_t>(n), samples_.end());
    }

  private:
    std::mutex mutex_;
    std::vector<int16_t> samples_;
};

// The voice engine on a device without sound hardware whose microphone hears the 1 kHz bursts of the
// delay runs (500 ms of tone every second) or silence, and whose speaker output goes to `speaker`.
// Before SP_init.
void VoiceWithMic(bool bursts, std::shared_ptr<Speaker> speaker)
{
    voe::EngineConfig config;
    config.deviceFactory = [bursts, speaker]() -> std::unique_ptr<voe::AudioDevice> {
        auto device = std::make_unique<voe::FileAudioDevice>("", "", voe::FileAudioDevice::Pacing::kRealTime);
        if (bursts) {
            auto source = std::make_shared<burst::Source>();
            device->SetMicSource([source](int16_t *samples, size_t count) {
                std::vector<int64_t> onsets;
                source->Fill(samples, count, onsets);
            });
        }
        device->SetSpeakerSink(
            [speaker](const int16_t *samples, size_t count) { speaker->Add(samples, count); });
        return device;
    };
    voe::SetEngineConfig(config);
}

std::optional<SdkEvent> Register(const LocalService &service, const std::string &password)
{
    EXPECT_EQ(0, SP_register(service.Server().c_str(), kDemoUid.c_str(), Md5Hex(password).c_str(), "", 1));
    return events().wait_for(SP_EV_REGISTER, -1, 10s);
}

bool StartRegistered(const LocalService &service)
{
    if (!start_sdk())
        return false;
    std::optional<SdkEvent> reg = Register(service, kDemoPassword);
    EXPECT_TRUE(reg && reg->state == SP_ST_DONE && reg->code == 200) << (reg ? describe(*reg) : "no event");
    return reg && reg->state == SP_ST_DONE && reg->code == 200;
}

TEST(LocalServiceSdk, DemoAccountRegistersRefreshesKeepsAliveAndUnregisters)
{
    voice_without_devices();
    install_stack_clock();
    LocalService service;
    ASSERT_TRUE(start_sdk());
    std::optional<SdkEvent> reg = Register(service, kDemoPassword);
    ASSERT_TRUE(reg);
    EXPECT_EQ(describe({1, 1, "Registration on sip:" + service.Server() + " successful.", 200}),
              describe(*reg));
    EXPECT_TRUE(service.Sip()["registrations"].isMember(kDemoUid));

    // The refresh is answered with the stored challenge or a new one, and succeeds again.
    age_sip_stack(3241);
    std::optional<SdkEvent> refreshed = events().wait_for(SP_EV_REGISTER, -1, 10s);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(200, refreshed->code) << describe(*refreshed);

    // The 13-byte keep-alive carries the uid.
    bool kept = false;
    for (int period = 0; period < 3 && !kept; period++) {
        advance_stack_clock(20001);
        kept = service.WaitFor(
            [](const Json::Value &s) {
                for (const Json::Value &k : s["keepalives"])
                    if (k["account"].asInt64() == 10001)
                        return true;
                return false;
            },
            5s);
    }
    EXPECT_TRUE(kept) << service.Sip().toStyledString();

    EXPECT_EQ(0, SP_unregister());
    EXPECT_TRUE(
        service.WaitFor([](const Json::Value &s) { return !s["registrations"].isMember(kDemoUid); }, 5s))
        << "the un-REGISTER passed its challenge";
    EXPECT_EQ(0, SP_destroy());
}

TEST(LocalServiceSdk, WrongPasswordFailsTheRegistration)
{
    voice_without_devices();
    LocalService service;
    ASSERT_TRUE(start_sdk());
    std::optional<SdkEvent> reg = Register(service, "654321");
    ASSERT_TRUE(reg);
    EXPECT_EQ(describe({1, 0, "Registration on sip:" + service.Server() + " failed: Forbidden", 403}),
              describe(*reg));
    EXPECT_FALSE(service.Sip()["registrations"].isMember(kDemoUid));
    EXPECT_EQ(0, SP_destroy());
}

// The media starts the core asked for, as text.
std::string DescribeStarts()
{
    std::string out = "media starts:";
    for (const SoundStart &s : sound_starts())
        out += " payload " + std::to_string(s.payload) + " to " + s.remote_addr + ":" +
               std::to_string(s.remote_port);
    return out;
}

// A call that reaches talking; after two seconds of it the caller's speaker has played mostly `hz`.
void CallReachesTalkingAndHears(const LocalService &service, const std::string &number, const char *media,
                                Speaker &speaker, double hz)
{
    ASSERT_TRUE(StartRegistered(service));
    ASSERT_EQ(0, SP_request_call(number.c_str()));
    std::optional<SdkEvent> answered = events().wait_for(SP_EV_CALL, SP_ST_CONNECTED, 10s);
    ASSERT_TRUE(answered) << describe_all(events().all());
    EXPECT_EQ(200, answered->code);
    EXPECT_EQ(media, service.Call(number)["media"].asString());
    EXPECT_TRUE(service.WaitFor(
        [&](const Json::Value &) {
            Json::Value c = service.Call(number);
            return c["state"].asString() == "confirmed" && c["rtp_sent"].asInt() > 150;
        },
        10s))
        << service.Sip().toStyledString() << DescribeStarts();
    // What came reaches the speaker: a loaded machine can start the playout later than the service's
    // count says, so the test waits (up to ten seconds) for a second that is mostly the expected sound.
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const std::vector<int16_t> second = speaker.Last(1.0);
        if ((audio_measure::Rms(second) > 100.0 &&
             audio_measure::ShareAt(second, hz, voe::kDeviceRateHz) > 0.5) ||
            std::chrono::steady_clock::now() > until)
            break;
        std::this_thread::sleep_for(50ms);
    }
    const std::vector<int16_t> heard = speaker.Last(2.0);
    const std::string played = "the speaker played " + std::to_string(speaker.Count()) + " samples; " +
                               DescribeStarts() + "\n" + service.Sip().toStyledString();
    ::testing::Test::RecordProperty("speaker_rms", std::to_string(audio_measure::Rms(heard)));
    ::testing::Test::RecordProperty("speaker_share",
                                    std::to_string(audio_measure::ShareAt(heard, hz, voe::kDeviceRateHz)));
    EXPECT_GT(audio_measure::Rms(heard), 100.0) << "the caller hears something (silence is 0); " << played;
    EXPECT_GT(audio_measure::ShareAt(heard, hz, voe::kDeviceRateHz), 0.5)
        << "and it is the expected sound; " << played;

    EXPECT_EQ(0, SP_hangup_call());
    std::optional<SdkEvent> ended = events().wait_for(SP_EV_CALL_END, -1, 5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(describe({5, 1, "Call ended", 0}), describe(*ended));
    EXPECT_TRUE(service.WaitFor(
        [&](const Json::Value &) { return service.Call(number)["state"].asString() == "ended"; }, 5s))
        << "the BYE reached the service";
    EXPECT_EQ(0, SP_destroy());
}

TEST(LocalServiceSdk, VoiceTestNumberAnswersAndTheCallerHearsTheirOwnVoice)
{
    auto speaker = std::make_shared<Speaker>();
    VoiceWithMic(true, speaker);
    LocalService service;
    CallReachesTalkingAndHears(service, "8801", "echo", *speaker, 1000.0);
    Json::Value history = service.Sip()["history"];
    ASSERT_FALSE(history.empty());
    const Json::Value &call = history[history.size() - 1];
    EXPECT_GT(call["rtp_received"].asInt(), 100);
    EXPECT_EQ(call["rtp_sent"].asInt(), call["rtp_received"].asInt()) << "what came in went back";
}

TEST(LocalServiceSdk, OrdinaryNumberRingsAnswersAndPlaysTheTone)
{
    auto speaker = std::make_shared<Speaker>();
    VoiceWithMic(false, speaker);
    LocalService service;
    CallReachesTalkingAndHears(service, "013800000000", "tone", *speaker, 440.0);
}

TEST(LocalServiceSdk, RefusingNumbersGiveTheirCodes)
{
    voice_without_devices();
    LocalService service;
    ASSERT_TRUE(StartRegistered(service));
    struct Row
    {
        const char *number;
        const char *text;
        int code;
    };
    const Row rows[] = {{"000486", "User is busy.", 486},
                        {"000404", "Not Found", 404},
                        {"000402", "Field's balance is not enough", 402},
                        {"000480", "User is temporarily unavailable.", 480}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.number);
        ASSERT_EQ(0, SP_request_call(row.number));
        std::optional<SdkEvent> failed = events().wait_for(SP_EV_CALL, SP_ST_DONE, 10s);
        ASSERT_TRUE(failed) << describe_all(events().all());
        EXPECT_EQ(describe({3, 1, row.text, row.code}), describe(*failed));
        EXPECT_TRUE(service.WaitFor(
            [&](const Json::Value &) { return service.Call(row.number)["state"].asString() == "ended"; }, 5s))
            << "the refusal was acknowledged\n"
            << service.Sip().toStyledString();
    }
    EXPECT_EQ(0, SP_destroy());
}

TEST(LocalServiceSdk, NeverAnsweringNumberRingsUntilHungUp)
{
    voice_without_devices();
    LocalService service;
    ASSERT_TRUE(StartRegistered(service));
    ASSERT_EQ(0, SP_request_call("000180"));
    std::optional<SdkEvent> ringing = events().next(10s);
    ASSERT_TRUE(ringing);
    EXPECT_EQ(describe({3, 3, "Remote ringing...", 183}), describe(*ringing));
    EXPECT_EQ("(none)", describe_all(events().drain(1500ms))) << "still ringing, nothing else";
    EXPECT_EQ("early", service.Call("000180")["state"].asString());

    EXPECT_EQ(0, SP_hangup_call());
    std::optional<SdkEvent> ended = events().next(5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(describe({5, 1, "Call ended", 0}), describe(*ended));
    EXPECT_TRUE(service.WaitFor(
        [&](const Json::Value &) {
            Json::Value c = service.Call("000180");
            return c["state"].asString() == "ended" && c["status"].asInt() == 487;
        },
        5s))
        << "CANCEL answered, the INVITE ended with 487 and acknowledged";
    EXPECT_EQ(0, SP_destroy());
}

TEST(LocalServiceSdk, FarEndHangsUpAfterTheAnswer)
{
    voice_without_devices();
    LocalService service;
    ASSERT_TRUE(StartRegistered(service));
    ASSERT_EQ(0, SP_request_call("000200"));
    ASSERT_TRUE(events().wait_for(SP_EV_CALL, SP_ST_CONNECTED, 10s)) << describe_all(events().all());
    std::optional<SdkEvent> ended = events().wait_for(SP_EV_CALL_END, -1, 5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(describe({5, 1, "Call terminated.", 1}), describe(*ended));
    EXPECT_EQ(0, SP_destroy());
}

// Without a registration the INVITE is challenged (407) and the SDK answers with its credentials.
TEST(LocalServiceSdk, CallWithoutRegistrationPassesTheChallenge)
{
    voice_without_devices();
    LocalService service;
    ASSERT_TRUE(start_sdk());
    ASSERT_EQ(0,
              SP_register(service.Server().c_str(), kDemoUid.c_str(), Md5Hex(kDemoPassword).c_str(), "", 0));
    ASSERT_EQ(0, SP_request_call("000486"));
    std::optional<SdkEvent> failed = events().wait_for(SP_EV_CALL, SP_ST_DONE, 10s);
    ASSERT_TRUE(failed) << describe_all(events().all());
    EXPECT_EQ(describe({3, 1, "User is busy.", 486}), describe(*failed)) << service.Sip().toStyledString();
    EXPECT_TRUE(service.Sip()["registrations"].empty());
    EXPECT_EQ(0, SP_destroy());
}

// The client's own road to the SIP server: the "Login" request names the relay server, the detection
// pings it and probes its twelve ports, the answer "pong" comes from 19900, and the SDK registers there.
// The service runs on a loopback address of this process alone, so its fixed port meets no other test.
TEST(LocalServiceSdk, LogInRoadFindsTheSipPortByTheProbeAndRegisters)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the detection's pings need raw ICMP (root)";
    voice_without_devices();
    ServiceTestEnv env;
    const unsigned pid = static_cast<unsigned>(getpid());
    const std::string addr =
        "127." + std::to_string(1 + (pid >> 8) % 250) + "." + std::to_string(pid & 0xFF) + ".99";
    LocalServicePeer peer({"--host", addr, "--sip-port", "19900"}); // names itself as the relay server
    ASSERT_GT(peer.Port(), 0);
    SetServiceEndpoints({addr, peer.Port(), addr, peer.Port()});
    g_session.ReadVersionInfo();
    {
        auto lk = g_session.Lock();
        g_session.ResetSession();
        g_session.accountType = "uid";
        g_session.uid = kDemoUid;
        g_session.password = kDemoPassword;
    }

    CServiceRequest login;
    login.Start(42, RequestName::Login);
    ASSERT_TRUE(env.sink->WaitCount(1, 20000));
    EXPECT_EQ(env.sink->Entries()[0].notice.lParam, 0) << "Login";
    ASSERT_EQ(g_detector.Servers().size(), 1u);
    EXPECT_EQ(std::string(g_detector.Servers()[0].ip), addr);

    DetectTiming fast;
    fast.pingTimeoutMs = 300;
    fast.pingIntervalMs = 20;
    g_detector.SetTiming(fast);
    g_detector.Start(9);
    ASSERT_TRUE(
        env.sink->WaitFor([](const FakeSink::Entry &e) { return e.notice.msg == WM_DETECT_DONE; }, 20000));
    ASSERT_GE(g_detector.Best(), 0);
    const ServerEntry best = g_detector.Servers()[static_cast<size_t>(g_detector.Best())];
    EXPECT_EQ(best.port, 19900) << "the probe's answer came from the SIP port";

    ASSERT_TRUE(start_sdk());
    const std::string server = std::string(best.ip) + ":" + std::to_string(best.port);
    EXPECT_EQ(0, SP_register(server.c_str(), kDemoUid.c_str(), Md5Hex(kDemoPassword).c_str(), "", 1));
    std::optional<SdkEvent> reg = events().wait_for(SP_EV_REGISTER, -1, 10s);
    ASSERT_TRUE(reg);
    EXPECT_EQ(describe({1, 1, "Registration on sip:" + server + " successful.", 200}), describe(*reg));
    EXPECT_EQ(0, SP_destroy());
    g_detector.Clear();
    EXPECT_TRUE(WaitUntil([] { return DetectThreadsAlive() == 0 && RequestWorkersAlive() == 0; }, 20000));
}

} // namespace

// The phone bridge against the fake SDK: SDK events in each state and the (state, reason) pairs posted,
// the callee number check, the order of calls around a hang-up with a recording, and the lock order.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "data/logger.h"
#include "data/md5.h"
#include "data/save_failures.h"
#include "data/session_info.h"
#include "fake_sdk.h"
#include "platform/window/qt_wait.h"
#include "platform/window/recorder.h"
#include "support/temp_home.h"
#include "data/folders.h"
#include "ui/phone_bridge.h"

namespace {

using Pair = std::pair<int, int>;

class PhoneBridgeTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fake_sdk::Reset();
        ResetPhoneBridge();
        window.CreateHandle();
        g_logger.Init(kLogFolder, "bridge");
        PhoneInit();
        PhoneRegister(window.GetSafeHwnd(), "127.0.0.1:19900", "10000", "secret-pw");
    }
    void TearDown() override
    {
        SetBridgeClock({});
        ResetPhoneBridge();
    }

    // Puts the bridge into a state by the roads a user takes.
    void Reach(int state)
    {
        if (state >= PHONE_IDLE)
            fake_sdk::Deliver(SP_EV_REGISTER, 1, "Registration successful", 200);
        if (state >= PHONE_CALLING)
            PhoneCall("13800000000");
        if (state >= PHONE_TALKING)
            fake_sdk::Deliver(SP_EV_CALL, 4, "Connected", 200);
        ASSERT_EQ(g_nCallState.load(), state);
        Posted();
    }

    // The pairs posted since the last look (all of them have been delivered once it returns).
    std::vector<Pair> Posted()
    {
        window.PostMessage(WM_USER + 999);
        WaitFor([&] { return !window.received.empty() && window.received.back().msg == WM_USER + 999; });
        std::vector<Pair> pairs;
        for (const Received &r : window.received) {
            if (r.msg == WM_CALL_STATE)
                pairs.emplace_back(static_cast<int>(r.wParam), static_cast<int>(r.lParam));
        }
        window.received.clear();
        return pairs;
    }

    std::string Log() const
    {
        std::ifstream in(g_logger.MainLogPath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempHome home;
    RecordingDialog window;
};

TEST_F(PhoneBridgeTest, InitStartsTheSdkAndSetsReadyWithoutPosting)
{
    const std::vector<FakeSdkCall> calls = fake_sdk::Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "SP_callback_register");
    EXPECT_EQ(calls[1].name, "SP_init");
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"windows", "pl", g_session.cltver}));
    EXPECT_EQ(calls[2].name, "SP_get_version");
    EXPECT_EQ(g_nCallState.load(), PHONE_READY);
    EXPECT_TRUE(Posted().empty());
    const std::string log = Log();
    EXPECT_NE(log.find("QVPhone==>SP_callback_register, ret=0"), std::string::npos);
    EXPECT_NE(log.find("QVPhone==>SP_init, ret=0"), std::string::npos);
    EXPECT_NE(log.find("QVPhone==>SP_get_version, Version(R)=q_v1.2.0, ret=0"), std::string::npos);
}

TEST_F(PhoneBridgeTest, RegisterSendsTheDigestAndLogsNoSecret)
{
    const FakeSdkCall reg = fake_sdk::Calls().back();
    ASSERT_EQ(reg.name, "SP_register");
    EXPECT_EQ(reg.args, (std::vector<std::string>{"127.0.0.1:19900", "10000", Md5Hex("secret-pw"), "", "1"}));
    EXPECT_EQ(g_nCallState.load(), PHONE_READY);
    const std::string log = Log();
    EXPECT_NE(log.find("QVPhone==>SP_register, ret=0"), std::string::npos);
    EXPECT_EQ(log.find("secret-pw"), std::string::npos);
    EXPECT_EQ(log.find(Md5Hex("secret-pw")), std::string::npos);
}

// Every SDK event in every state: the pairs it posts and the state it leaves.
TEST_F(PhoneBridgeTest, EventsByState)
{
    struct Case
    {
        int from;
        int evType;
        int code;
        std::vector<Pair> posted;
        int to;
    };
    const Case cases[] = {
        // Registration results.
        {PHONE_READY, SP_EV_REGISTER, 200, {{2, 2}}, PHONE_IDLE},
        {PHONE_READY, SP_EV_REGISTER, 403, {{1, 3}}, PHONE_READY},
        {PHONE_IDLE, SP_EV_REGISTER, 200, {}, PHONE_IDLE},
        {PHONE_READY, SP_EV_CALL, 200, {}, PHONE_READY},
        {PHONE_READY, SP_EV_UNREGISTER, 0, {}, PHONE_READY},
        // Unregistered while registered.
        {PHONE_IDLE, SP_EV_UNREGISTER, 200, {{1, 4}}, PHONE_READY},
        {PHONE_CALLING, SP_EV_UNREGISTER, 200, {{1, 4}}, PHONE_READY},
        {PHONE_TALKING, SP_EV_UNREGISTER, 200, {{1, 4}}, PHONE_READY},
        // Call progress while calling.
        {PHONE_CALLING, SP_EV_CALL, 183, {}, PHONE_CALLING},
        {PHONE_CALLING, SP_EV_CALL, 487, {}, PHONE_CALLING},
        {PHONE_CALLING, SP_EV_CALL, 180, {}, PHONE_CALLING},
        {PHONE_CALLING, SP_EV_CALL, 200, {{4, 10}}, PHONE_TALKING},
        {PHONE_CALLING, SP_EV_CALL, 402, {{2, 13}}, PHONE_IDLE},
        {PHONE_CALLING, SP_EV_CALL, 503, {{2, 13}}, PHONE_IDLE},
        {PHONE_CALLING, SP_EV_CALL, 404, {{2, 14}}, PHONE_IDLE},
        {PHONE_CALLING, SP_EV_CALL, 407, {{2, 21}}, PHONE_IDLE},
        {PHONE_CALLING, SP_EV_CALL, 408, {{2, 16}}, PHONE_IDLE},
        {PHONE_CALLING, SP_EV_CALL, 480, {{2, 20}}, PHONE_IDLE},
        {PHONE_CALLING, SP_EV_CALL, 486, {{2, 17}}, PHONE_IDLE},
        {PHONE_CALLING, SP_EV_CALL, 488, {{2, 18}}, PHONE_IDLE},
        {PHONE_CALLING, SP_EV_CALL, 530, {{2, 18}}, PHONE_IDLE},
        {PHONE_CALLING, SP_EV_CALL, 502, {{2, 19}}, PHONE_IDLE},
        {PHONE_CALLING, SP_EV_CALL, 600, {{2, 600}}, PHONE_IDLE},
        // While talking.
        {PHONE_TALKING, SP_EV_CALL, 200, {}, PHONE_TALKING},
        {PHONE_TALKING, SP_EV_CALL, 180, {{3, 9}}, PHONE_CALLING},
        {PHONE_TALKING, SP_EV_CALL, 486, {{2, 17}}, PHONE_IDLE},
        {PHONE_TALKING, SP_EV_CALL_END, 0, {}, PHONE_TALKING},
        {PHONE_TALKING, SP_EV_CALL_END, 1, {{2, 12}}, PHONE_IDLE},
        {PHONE_TALKING, SP_EV_CALL_END, 2, {{2, 12}}, PHONE_IDLE},
        {PHONE_CALLING, SP_EV_CALL_END, 2, {}, PHONE_CALLING},
        // Events of a call that has already ended find PHONE_IDLE and are dropped.
        {PHONE_IDLE, SP_EV_CALL, 200, {}, PHONE_IDLE},
        {PHONE_IDLE, SP_EV_CALL, 180, {}, PHONE_IDLE},
        {PHONE_IDLE, SP_EV_CALL_END, 1, {}, PHONE_IDLE},
        // A call without a sound device: the state stays, the pane is told while the call is on.
        {PHONE_CALLING, SP_EV_NO_SOUND_DEVICE, 0, {{3, 22}}, PHONE_CALLING},
        {PHONE_TALKING, SP_EV_NO_SOUND_DEVICE, 0, {{4, 22}}, PHONE_TALKING},
        {PHONE_IDLE, SP_EV_NO_SOUND_DEVICE, 0, {}, PHONE_IDLE},
        // Events that never count.
        {PHONE_IDLE, SP_EV_READY, 200, {}, PHONE_IDLE},
        {PHONE_CALLING, SP_EV_INCOMING, 0, {}, PHONE_CALLING},
        {PHONE_TALKING, SP_EV_ANSWERED, 200, {}, PHONE_TALKING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "from " << c.from << " event " << c.evType << " code " << c.code);
        fake_sdk::Reset();
        ResetPhoneBridge();
        PhoneInit();
        PhoneRegister(window.GetSafeHwnd(), "127.0.0.1:19900", "10000", "pw");
        Reach(c.from);
        fake_sdk::DeliverOnThread(c.evType, 0, "text", c.code);
        EXPECT_EQ(Posted(), c.posted);
        EXPECT_EQ(g_nCallState.load(), c.to);
    }
}

TEST_F(PhoneBridgeTest, NoneIgnoresEveryEventButLogsIt)
{
    ResetPhoneBridge();
    g_hPhoneWnd = window.GetSafeHwnd();
    fake_sdk::Deliver(SP_EV_REGISTER, 1, "Registration successful", 200);
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(g_nCallState.load(), PHONE_NONE);
    EXPECT_NE(Log().find("QVPhone==>ev_type= 1, ev_state= 1, code=200, pinstance=0, something=Registration "
                         "successful"),
              std::string::npos);
}

TEST_F(PhoneBridgeTest, RepeatedRegistrationFailuresPostEachTime)
{
    fake_sdk::Deliver(SP_EV_REGISTER, 0, "Registration failed", 403);
    fake_sdk::Deliver(SP_EV_REGISTER, 0, "Registration failed", 403);
    EXPECT_EQ(Posted(), (std::vector<Pair>{{1, 3}, {1, 3}}));
}

TEST(CheckCalleeNumber, Table)
{
    struct Case
    {
        const char *in;
        bool ok;
        const char *out;
    };
    const Case cases[] = {
        {"8801", true, "8801"},
        {"13800000000", true, "013800000000"},
        {"0755123456", true, "0755123456"},
        {"0123", false, "0123"}, // the length is checked before the leading zero
        {"12345", false, "12345"},
        {"123456", true, "0123456"},
        {"123", false, "123"},
        {"", false, ""},
        {"1380000\r\n0000", false, "1380000\r\n0000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        std::string number = c.in;
        EXPECT_EQ(CheckCalleeNumber(number), c.ok);
        EXPECT_EQ(number, c.out);
    }
}

TEST_F(PhoneBridgeTest, Dialling)
{
    Reach(PHONE_IDLE);
    fake_sdk::ClearCalls();
    PhoneCall("123");
    EXPECT_EQ(Posted(), (std::vector<Pair>{{3, 8}, {2, 15}}));
    EXPECT_TRUE(fake_sdk::Calls().empty());

    PhoneCall("13800000000");
    EXPECT_EQ(Posted(), (std::vector<Pair>{{3, 8}}));
    ASSERT_EQ(fake_sdk::Calls().size(), 1u);
    EXPECT_EQ(fake_sdk::Calls()[0].args, std::vector<std::string>{"013800000000"});

    // Already calling: nothing.
    PhoneCall("8801");
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(fake_sdk::Calls().size(), 1u);
}

// The pad's keys reach the SDK through the bridge, and the SDK's answer comes back unchanged.
TEST_F(PhoneBridgeTest, DtmfGoesToTheSdkAndItsResultComesBack)
{
    Reach(PHONE_IDLE);
    for (const int result : {0, -1}) {
        fake_sdk::ClearCalls();
        fake_sdk::SetResult("SP_send_DTMF", result);
        EXPECT_EQ(PhoneSendDtmf('#'), result);
        ASSERT_EQ(fake_sdk::Calls().size(), 1u);
        EXPECT_EQ(fake_sdk::Calls()[0].name, "SP_send_DTMF");
        EXPECT_EQ(fake_sdk::Calls()[0].args, std::vector<std::string>{"#"});
    }
    EXPECT_TRUE(Posted().empty());
}

TEST_F(PhoneBridgeTest, HangupWithRecordingStopsItFirstAndDropsTheLateEnd)
{
    Reach(PHONE_TALKING);
    SetBridgeClock([] {
        std::tm t{};
        t.tm_year = 113;
        t.tm_mon = 4;
        t.tm_mday = 7;
        t.tm_hour = 14;
        t.tm_min = 3;
        t.tm_sec = 59;
        t.tm_isdst = -1;
        return std::mktime(&t);
    });
    const std::string folder = home.Path() + "/rec/sub/";
    PhoneRecordStart(folder);
    EXPECT_TRUE(PhoneRecording());
    ASSERT_EQ(fake_sdk::Calls().back().name, "SP_record_start");
    EXPECT_EQ(fake_sdk::Calls().back().args[0], folder + "2013-05-07_14-03-59.wav");
    EXPECT_TRUE(IsDirectory(folder));
    EXPECT_NE(Log().find("QVPhone==>SP_record_start, file=" + folder + "2013-05-07_14-03-59.wav, ret=0"),
              std::string::npos);

    // A second start while recording does nothing.
    PhoneRecordStart(folder);
    EXPECT_EQ(fake_sdk::CallNames().back(), "SP_record_start");
    const std::size_t before = fake_sdk::Calls().size();
    PhoneRecordStart(folder);
    EXPECT_EQ(fake_sdk::Calls().size(), before);

    fake_sdk::ClearCalls();
    EXPECT_TRUE(PhoneHangup());
    EXPECT_EQ(fake_sdk::CallNames(), (std::vector<std::string>{"SP_record_stop", "SP_hangup_call"}));
    EXPECT_EQ(Posted(), (std::vector<Pair>{{2, 11}}));
    EXPECT_FALSE(PhoneRecording());

    // The SDK's own end of the call and a late answer of it change nothing.
    fake_sdk::DeliverOnThread(SP_EV_CALL_END, 0, "Call terminated", 1);
    fake_sdk::DeliverOnThread(SP_EV_CALL, 4, "Connected", 200);
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(g_nCallState.load(), PHONE_IDLE);

    // Hanging up with no call does nothing at all.
    fake_sdk::ClearCalls();
    EXPECT_FALSE(PhoneHangup());
    EXPECT_TRUE(fake_sdk::Calls().empty());
}

// A stop that gives an errno (above 0) is a recording that could not be written: a failed save of its
// file, told as the data files' are. Other results are no save failure.
TEST_F(PhoneBridgeTest, ARecordingThatCouldNotBeWrittenIsAFailedSave)
{
    std::vector<std::pair<std::string, int>> failures;
    SetSaveFailureHandler([&](const std::string &path, int error) { failures.emplace_back(path, error); });
    struct Unset
    {
        ~Unset() { SetSaveFailureHandler(nullptr); }
    } unset;
    Reach(PHONE_TALKING);
    const std::string folder = home.Path() + "/rec/";
    for (int result : {0, -1, ENOSPC}) {
        SCOPED_TRACE(result);
        failures.clear();
        fake_sdk::SetResult("SP_record_stop", result);
        PhoneRecordStart(folder);
        ASSERT_EQ(fake_sdk::Calls().back().name, "SP_record_start");
        const std::string path = fake_sdk::Calls().back().args[0];
        PhoneRecordStop();
        if (result > 0) {
            EXPECT_EQ(failures, (std::vector<std::pair<std::string, int>>{{path, ENOSPC}}));
            EXPECT_NE(Log().find("SaveFailed: " + path + " (No space left on device)"), std::string::npos);
        } else {
            EXPECT_TRUE(failures.empty());
        }
    }
}

TEST_F(PhoneBridgeTest, RecordingOnlyWhileTalkingAndStoppedByEveryEnd)
{
    Reach(PHONE_CALLING);
    PhoneRecordStart(home.Path() + "/rec/");
    EXPECT_FALSE(PhoneRecording());
    fake_sdk::Deliver(SP_EV_CALL, 4, "Connected", 200);
    Posted();

    // A failed start stays "recording" until the call ends, which stops it once.
    fake_sdk::SetResult("SP_record_start", -1);
    PhoneRecordStart(home.Path() + "/rec/");
    EXPECT_TRUE(PhoneRecording());
    fake_sdk::ClearCalls();
    fake_sdk::DeliverOnThread(SP_EV_CALL_END, 0, "Call terminated", 1);
    EXPECT_EQ(fake_sdk::CallNames(), std::vector<std::string>{"SP_record_stop"});
    EXPECT_EQ(Posted(), (std::vector<Pair>{{2, 12}}));
    PhoneRecordStop();
    EXPECT_EQ(fake_sdk::CallNames().size(), 1u);
}

TEST_F(PhoneBridgeTest, TwoRecordingsInOneSecondKeepBothFiles)
{
    Reach(PHONE_TALKING);
    SetBridgeClock([] { return std::time_t(1368000000); });
    const std::string folder = home.Path() + "/rec/";
    PhoneRecordStart(folder);
    const std::string first = fake_sdk::Calls().back().args[0];
    std::ofstream(first) << "RIFF";
    PhoneRecordStop();
    PhoneRecordStart(folder);
    const std::string second = fake_sdk::Calls().back().args[0];
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + "_1.wav");
}

// The UI thread dials and hangs up while the event thread delivers answers: the posted pairs are the
// order of the state changes (each pair leaves the state it names), with no pair skipped or reordered.
TEST_F(PhoneBridgeTest, PostedPairsFollowTheStateChangesUnderRaces)
{
    Reach(PHONE_IDLE);
    std::atomic<bool> stop{false};
    std::thread events([&] {
        while (!stop.load()) {
            fake_sdk::Deliver(SP_EV_CALL, 4, "Connected", 200);
            fake_sdk::Deliver(SP_EV_CALL_END, 0, "Call terminated", 1);
        }
    });
    for (int i = 0; i < 300; ++i) {
        PhoneCall("8801");
        PhoneHangup();
    }
    stop = true;
    events.join();
    const std::vector<Pair> pairs = Posted();
    ASSERT_FALSE(pairs.empty());
    int state = PHONE_IDLE;
    for (const Pair &p : pairs) {
        EXPECT_NE(p.first, state) << "a pair that changes nothing";
        if (p.second == REASON_CALLING) {
            EXPECT_EQ(state, PHONE_IDLE);
        }
        if (p.second == REASON_ANSWERED) {
            EXPECT_EQ(state, PHONE_CALLING);
        }
        if (p.second == REASON_REMOTE_HANGUP) {
            EXPECT_EQ(state, PHONE_TALKING);
        }
        state = p.first;
    }
    EXPECT_EQ(state, g_nCallState.load());
}

// SP_record_stop runs with the bridge lock held (bridge lock, then the SDK's); the calls that may wait on
// the network run without it, so an SDK event can always get through.
TEST_F(PhoneBridgeTest, LockOrder)
{
    // A probe thread that asks the bridge: it finishes at once unless the bridge lock is held. "At once" is
    // given five seconds, for a loaded machine under a sanitizer; only the held case waits them out.
    std::vector<std::thread> probes;
    auto lockHeld = [&probes] {
        auto done = std::make_shared<std::atomic<bool>>(false);
        probes.emplace_back([done] {
            PhoneRecording();
            *done = true;
        });
        for (int i = 0; i < 2500 && !done->load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return !done->load();
    };
    std::map<std::string, bool> held;
    for (const char *name : {"SP_record_stop", "SP_hangup_call", "SP_request_call", "SP_record_start"})
        fake_sdk::SetHook(name, [&held, &lockHeld, name] { held[name] = lockHeld(); });
    Reach(PHONE_TALKING);
    PhoneRecordStart(home.Path() + "/rec/");
    PhoneHangup();
    for (std::thread &t : probes)
        t.join();
    EXPECT_EQ(held, (std::map<std::string, bool>{{"SP_record_stop", true},
                                                 {"SP_hangup_call", false},
                                                 {"SP_request_call", false},
                                                 {"SP_record_start", false}}));
}

TEST_F(PhoneBridgeTest, DestroySetsNoneAfterTheSdkIsDown)
{
    Reach(PHONE_IDLE);
    PhoneDestroy();
    EXPECT_EQ(fake_sdk::CallNames().back(), "SP_destroy");
    EXPECT_EQ(g_nCallState.load(), PHONE_NONE);
    EXPECT_NE(Log().find("QVPhone==>SP_destroy, ret=0"), std::string::npos);
}

} // namespace

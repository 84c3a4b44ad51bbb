// Calls from the desktop, in this process, with the real phone SDK against the bundled local service on
// a loopback address of its own: log in with the demo account, dial 8801 on the pad, talk, send a DTMF digit,
// record (one WAV in the recording folder, holding the tone the microphone gave and the service sent back),
// hang up and find the call in the history; then a busy number, a number that does not exist and one that
// never answers, each with its result on the pane. The voice runs on a PulseAudio daemon of the test's own: a
// null sink as the speaker, a pipe source fed with bursts of a tone as the microphone.
//
// The SDK starts once per process, so this is one case. The service's SIP port 19900 is on its own
// address; the client's voice holds the fixed RTP ports 15004/15005.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QMouseEvent>

#include "data/action_log.h"
#include "data/folders.h"
#include "data/gbk_text.h"
#include "data/local_store.h"
#include "data/logger.h"
#include "data/session_info.h"
#include "data/settings.h"
#include "peers/pulse/pulse_server.h"
#include "platform/window/qt_wait.h"
#include "service/service_endpoints.h"
#include "support/bundled_service.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "talk_clock.h"
#include "ui/dlg_main.h"
#include "ui/dlg_msg_box.h"
#include "ui/pan_call.h"
#include "ui/pan_login.h"
#include "ui/phone_bridge.h"
#include "ui/window_sink.h"

namespace {

using namespace std::chrono_literals;

void Click(QWidget *control)
{
    ASSERT_NE(control, nullptr);
    const QPointF at(control->width() / 2.0, control->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, control->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(control, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, control->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(control, &release);
    WaitFor([] { return false; }, 20ms);
}

std::vector<std::string> WavesIn(const std::string &folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".wav")
            found.push_back(entry.path().string());
    return found;
}

// The share of the loudest tenth of 40 ms windows whose power is mostly at `hz`.
double ToneShare(const std::string &path, double hz)
{
    SF_INFO info{};
    SNDFILE *sf = sf_open(path.c_str(), SFM_READ, &info);
    if (sf == nullptr || info.channels != 1)
        return 0;
    std::vector<short> pcm(static_cast<std::size_t>(info.frames));
    sf_readf_short(sf, pcm.data(), info.frames);
    sf_close(sf);
    const std::size_t n = static_cast<std::size_t>(info.samplerate / 25);
    struct Window
    {
        double energy, share;
    };
    std::vector<Window> windows;
    const double k = 2 * std::cos(2 * M_PI * hz / info.samplerate);
    for (std::size_t at = 0; at + n <= pcm.size(); at += n) {
        double s1 = 0, s2 = 0, energy = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            const double s = pcm[i] + k * s1 - s2;
            s2 = s1;
            s1 = s;
            energy += double(pcm[i]) * pcm[i];
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        windows.push_back({energy, energy > 0 ? 2 * power / (energy * n) : 0});
    }
    if (windows.empty())
        return 0;
    std::sort(windows.begin(), windows.end(),
              [](const Window &a, const Window &b) { return a.energy > b.energy; });
    const std::size_t loud = std::max<std::size_t>(1, windows.size() / 10);
    if (windows[0].energy < 1e6) // silence
        return 0;
    std::size_t toned = 0;
    for (std::size_t i = 0; i < loud; ++i)
        toned += windows[i].share > 0.5;
    return double(toned) / loud;
}

class CallEndToEnd : public ::testing::Test
{
  protected:
    QString Status() const { return pad->m_lblStatus.GetWindowText(); }
    bool WaitStatus(const QString &part, std::chrono::milliseconds limit = 20s)
    {
        return WaitFor([&] { return Status().contains(part); }, limit);
    }
    void Dial(const char *digits)
    {
        for (const char *d = digits; *d; ++d)
            Click(&pad->m_btnKeys[*d - '0']);
        Click(&pad->m_btnDial);
    }
    HistoryRecord Newest()
    {
        auto lock = g_localStore.Lock();
        return g_localStore.history.empty() ? HistoryRecord{} : g_localStore.history.front();
    }
    bool WaitIdle()
    {
        return WaitFor([] { return g_nCallState.load() == PHONE_IDLE; }, 20s);
    }

    CPanCall *pad = nullptr; // the call pane of the main window under test
};

} // namespace

TEST_F(CallEndToEnd, DemoAccountCallsTheVoiceTestAndTheRefusingNumbers)
{
    if (!BundledService::Available())
        GTEST_SKIP() << "needs the bundled local service";
    TempHome home;
    pltest::PulseServer pulse;
    if (const std::string why = pulse.StartWithToneMicrophone(home.Path() + "/pulse"); !why.empty())
        GTEST_SKIP() << why;
    BundledService service("127.0.0.120", home.Path() + "/service.log");
    ASSERT_GT(service.Port(), 0) << "the local service did not start";
    SetServiceEndpoints({service.Host(), service.Port(), service.Host(), service.Port()});

    // The application object's start; a message box would be a failure of the log-in or the call.
    std::vector<std::string> boxes;
    SetMsgBoxHook([&boxes](int, const QString &text) {
        boxes.push_back(text.toStdString());
        return IDOK;
    });
    InstallWindowSink();
    g_logger.Init(kLogFolder, "pl");
    g_session.ReadVersionInfo();
    PhoneInit();
    g_settings.LoadSystemConfig(GetDataPath(std::string(kDataFolder) + "system.cfg"));
    g_actionLog.Load(GetDataPath(std::string(kDataFolder) + "action.dat"));
    {
        CDlgMain dlg;
        ASSERT_TRUE(dlg.Create(nullptr));
        dlg.m_panLogin.FillLoginFields("10001", "123456", false, false, true);
        const auto loggedIn = [] {
            auto lock = g_session.Lock();
            return g_session.loginState == 2;
        };
        ASSERT_TRUE(WaitFor(loggedIn, 40s)) << ReadFile(g_logger.MainLogPath());
        EXPECT_TRUE(boxes.empty()) << boxes.front();
        ASSERT_NE(dlg.MainPane(), nullptr);
        pad = &dlg.MainPane()->m_panCall;
        ASSERT_TRUE(WaitFor([&] { return pad->isVisible(); }, 5s));

        // 8801 from the pad: the far end answers at once and sends our voice back.
        Dial("8801");
        ASSERT_TRUE(WaitStatus(QString::fromUtf8("电话已接通"))) << Status().toStdString();
        EXPECT_EQ(g_nCallState.load(), PHONE_TALKING);
        Click(&pad->m_btnKeys[5]); // DTMF, no key tone
        EXPECT_TRUE(WaitFor(
            [] {
                return ReadFile(g_logger.MainLogPath()).find("QVPhone==>SP_send_DTMF char=5, ret=0") !=
                       std::string::npos;
            },
            5s))
            << ReadFile(g_logger.MainLogPath());

        const std::string folder = g_settings.GetRecordPath();
        ASSERT_EQ(pad->m_lblRecord.GetWindowText(), QString::fromUtf8("开始录音"));
        Click(&pad->m_lblRecord);
        EXPECT_EQ(pad->m_lblRecord.GetWindowText(), QString::fromUtf8("停止录音"));
        // Some seconds of talk: the talk time shows them.
        ASSERT_TRUE(WaitFor([&] { return TalkSeconds(Status()) >= 5; }, 15s)) << Status().toStdString();
        Click(&pad->m_lblRecord);
        EXPECT_EQ(pad->m_lblRecord.GetWindowText(), QString::fromUtf8("查看录音"));
        ASSERT_TRUE(WaitFor([&] { return WavesIn(FsName(folder)).size() == 1; }, 10s));

        Click(&pad->m_btnHangup);
        EXPECT_TRUE(WaitStatus(QString::fromUtf8("我方已挂机"))) << Status().toStdString();
        EXPECT_TRUE(Status().startsWith(QString::fromUtf8("[陌生人] 8801\n00:00:")))
            << Status().toStdString();
        HistoryRecord call = Newest();
        EXPECT_STREQ(call.number, "8801");
        EXPECT_GE(std::string(call.duration), "00:00:05");
        ASSERT_TRUE(WaitIdle());

        const std::vector<std::string> waves = WavesIn(FsName(folder));
        ASSERT_EQ(waves.size(), 1u);
        // On a loaded machine the devices drop and repeat frames, and the clicks they leave are among the
        // loudest windows: the tone must still stand out in a good part of them (silence or noise: 0).
        EXPECT_GT(ToneShare(waves[0], pltest::PulseServer::kToneHz), 0.2) << waves[0];

        // The refusing numbers (six characters: dialled as the history and contacts dial them).
        const struct
        {
            const char *number;
            const char *text;
        } refusals[] = {{"000486", "对方忙"}, {"000404", "呼叫的号码不存在"}};
        for (const auto &r : refusals) {
            pad->DialNumber(r.number);
            EXPECT_TRUE(WaitStatus(QString::fromUtf8(r.text))) << r.number << ": " << Status().toStdString();
            EXPECT_STREQ(Newest().number, r.number);
            EXPECT_STREQ(Newest().duration, "00:00:00");
            ASSERT_TRUE(WaitIdle());
        }
        // A number that rings and never answers: calling, until the user hangs up.
        pad->DialNumber("000180");
        ASSERT_TRUE(WaitStatus(QString::fromUtf8("正在呼叫")));
        ASSERT_TRUE(WaitStatus(QString::fromUtf8("正在呼叫.."), 5s)); // the dots move
        EXPECT_EQ(g_nCallState.load(), PHONE_CALLING);
        Click(&pad->m_btnHangup);
        EXPECT_TRUE(WaitStatus(QString::fromUtf8("[陌生人] 000180\n我方已挂机"))) << Status().toStdString();
        EXPECT_STREQ(Newest().number, "000180");
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(g_localStore.History().size(), 4u);

        dlg.Logout();
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
    SetMsgBoxHook(nullptr);
    PhoneDestroy();
    g_logger.Close();
}

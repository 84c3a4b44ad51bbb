// The installed client as a person meets it, from the first start to a kill in the middle of a call:
// the starter files, the login pane, a wrong and then the right password, the main pane with the
// balance; a call to the echo number 8801 typed on the pad with DTMF and a recording, its hang-up and
// its history entry; a busy number, and a number that never answers, cancelled while it rings; the
// history saved at the log-out of "更改账号"; the close question and hiding, restored by a second start
// of the program; hidden again by the minimise button and restored by a click on the tray icon; a kill
// -9 during a call and the start after it, which finds no stale lock and every saved file intact;
// quitting from the menu.
#include "desktop_case.h"

#include <csignal>
#include <cstring>

#include "data/local_store.h"
#include "data/settings.h"

namespace {
using namespace e2e;

using Point = Desktop::Point;
constexpr Point kRecordLink{Desktop::kCallX + 225, Desktop::kCallY + 100}; // record link (210, 92)

std::vector<HistoryRecord> HistoryOf(const std::string &file)
{
    CLocalStore store;
    store.LoadHistory(file);
    return store.History();
}

class PersonFlow : public DesktopCase<>
{
  protected:
    void SetUp() override { StartDesktop(0, "a"); }
    void LogIn(const std::string &window, const std::string &password) { d.TypeLogIn(window, password); }
    void Dial(const std::string &window, const std::string &number) { d.Dial(window, number); }
};

TEST_F(PersonFlow, FirstStartCallsCloseQuestionSecondStartKillAndQuit)
{
    const std::string data = d.Home().DataFolder();
    auto client = d.Launch();
    std::string main = d.WaitMainWindow();
    ASSERT_FALSE(main.empty()) << d.Log();
    d.Shot("login_pane");

    // First start: the starter on the desktop names the installed program.
    const std::string starter = d.Home().Path() + "/Desktop/帕洛网络电话.desktop";
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return fs::exists(starter); }, kStepLimit));
    EXPECT_NE(ReadFile(starter).find("Exec=\"" + d.Program() + "\""), std::string::npos) << ReadFile(starter);
    EXPECT_TRUE(fs::exists(data + "system.cfg"));

    // A wrong password: the log-in ends with the service's message in a message box.
    LogIn(main, "654321");
    const std::string box = d.WaitNewWindow({main}, kClientTitle, kSlowLimit);
    ASSERT_FALSE(box.empty()) << d.Log();
    d.Shot("wrong_password");
    EXPECT_TRUE(d.LogHas("taskname=Login, result="));
    EXPECT_FALSE(d.LogHas("taskname=GetUserInfo"));
    // The next log-in's clicks reach the login pane only once the box has gone.
    ASSERT_TRUE(d.CloseBy(box)) << "the message box closes";

    // The right one: the main pane with the balance.
    LogIn(main, "123456");
    ASSERT_TRUE(d.WaitLog("taskname=GetUserInfo", kSlowLimit)) << d.Log();
    ASSERT_TRUE(d.WaitService("REGISTER"));
    d.Shot("main_pane_balance");
    EXPECT_TRUE(fs::exists(data + "10001/userinfo.cfg"));

    // A call to 8801 from the pad: answered, three DTMF digits, a recording, hung up with Esc.
    Dial(main, "8801");
    ASSERT_TRUE(d.WaitService("to 8801 answered")) << d.Service().RequestLog();
    d.Shot("call_8801_talking", false);
    d.TypeIn(main, "159");
    EXPECT_TRUE(d.WaitLog("SendDTMF ch=9"));
    d.Click(main, kRecordLink.x, kRecordLink.y);
    EXPECT_TRUE(d.WaitLog("SP_record_start")) << d.Log();
    d.Shot("call_8801_recording", false);
    std::this_thread::sleep_for(seconds(2)); // two seconds of talk to record
    // A server message may have come and gone meanwhile: the key goes to the window the user looks at.
    d.KeyIn(main, "Escape");
    ASSERT_TRUE(d.WaitService("to 8801 ended")) << d.Service().RequestLog();
    d.Shot("call_8801_hung_up");
    std::vector<std::string> recordings;
    for (const auto &e : fs::recursive_directory_iterator(d.Home().Path())) {
        if (e.path().extension() == ".wav")
            recordings.push_back(e.path().string());
    }
    ASSERT_EQ(recordings.size(), 1u) << "one recording of the call";
    EXPECT_GT(fs::file_size(recordings[0]), 44u + 16000u) << "more than the header: a second of sound";

    // A busy number typed on the pad: the far end refuses it at once (486) and the pane says so.
    Dial(main, "0000486");
    ASSERT_TRUE(d.WaitService("to 0000486 -> 486")) << d.Service().RequestLog();
    EXPECT_TRUE(d.WaitLog("code=486")) << d.Log();
    d.Shot("call_busy");
    // A number that rings and never answers, cancelled by Esc while it rings (CANCEL, then 487).
    const std::size_t beforeRinging = d.Log().size();
    Dial(main, "0000180");
    ASSERT_TRUE(d.WaitService("INVITE sip:0000180@")) << d.Service().RequestLog();
    EXPECT_TRUE(d.WaitLogAfter(beforeRinging, "something=Remote ringing", kStepLimit))
        << d.Log().substr(beforeRinging);
    d.Shot("call_ringing_unanswered", false);
    d.KeyIn(main, "Escape");
    ASSERT_TRUE(d.WaitService("CANCEL sip:0000180@")) << d.Service().RequestLog();
    EXPECT_TRUE(d.WaitService("to 0000180 -> 487")) << d.Service().RequestLog();
    d.Shot("call_cancelled");
    const Point history = Desktop::Tab(2);
    d.Click(main, history.x, history.y);
    d.Shot("history_tab");

    // "更改账号" (the tenth command of the main menu) logs out, which saves the history, newest first.
    ASSERT_TRUE(d.MenuCommand(main, Desktop::Downs(10), [&] { return d.LogHas("Logout!"); }));
    const std::vector<HistoryRecord> calls = HistoryOf(data + "10001/history.dat");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_STREQ(calls[0].number, "0000180");
    EXPECT_STREQ(calls[0].duration, "00:00:00") << "never answered";
    EXPECT_STREQ(calls[1].number, "0000486");
    EXPECT_STREQ(calls[1].duration, "00:00:00") << "refused";
    EXPECT_STREQ(calls[2].number, "8801");
    EXPECT_EQ(std::string(calls[2].duration).size(), 8u) << "talked, as hh:mm:ss";
    d.Shot("logged_out_account_kept");
    const std::size_t secondLogin = d.Log().size();
    LogIn(main, "123456");
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] { return d.Log().find("taskname=GetUserInfo", secondLogin) != std::string::npos; }, kSlowLimit));

    // The close button asks; "最小化到托盘区" (the default) hides the window.
    const std::string geometry = d.X().Run("xdotool getwindowgeometry --shell " + main);
    const int width = std::atoi(geometry.substr(geometry.find("WIDTH=") + 6).c_str());
    ASSERT_GT(width, 100) << geometry;
    const Desktop::Rect placed = d.Geometry(main);
    // Shown again, the window stands where it stood when it was hidden.
    auto inPlace = [&] {
        const Desktop::Rect now = d.Geometry(main);
        return now.x == placed.x && now.y == placed.y;
    };
    d.Click(main, width - 19, 9);
    const std::string question = d.WaitNewWindow({main});
    ASSERT_FALSE(question.empty());
    d.Shot("close_question");
    d.Click(question, 148, 144); // "确定"
    // (The server message's bubble, titled like the main window, may come and go meanwhile.)
    auto shown = [&] {
        const std::vector<std::string> ids = d.Windows();
        return std::find(ids.begin(), ids.end(), main) != ids.end();
    };
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return !shown(); }, kStepLimit));
    d.Shot("hidden");

    // A second start hands over to the running copy, which shows itself; the second copy ends (with 0)
    // rather than staying on with a window of its own.
    auto second = d.Launch();
    EXPECT_EQ(second->Wait(kSlowLimit), 0);
    EXPECT_TRUE(XvfbSession::WaitUntil(shown, kStepLimit));
    EXPECT_TRUE(XvfbSession::WaitUntil(inPlace, kStepLimit))
        << d.Geometry(main).x << "," << d.Geometry(main).y;
    d.Shot("restored_by_second_start");

    // The minimise button (left of the close button) hides the window; a left click on the program's
    // icon in the tray brings it back.
    if (d.TrayHost()) {
        d.Click(main, width - 51, 9);
        ASSERT_TRUE(XvfbSession::WaitUntil([&] { return !shown(); }, kStepLimit));
        ASSERT_TRUE(XvfbSession::WaitUntil([&] { return d.TrayIcon().width > 0; }, kStepLimit))
            << "the program's icon is in the tray";
        ASSERT_TRUE(d.PointAtTrayIcon(kSlowLimit)) << "the tray icon stays covered";
        d.Shot("hidden_icon_in_tray");
        d.X().Run("xdotool click 1");
        EXPECT_TRUE(XvfbSession::WaitUntil(shown, kStepLimit));
        EXPECT_TRUE(XvfbSession::WaitUntil(inPlace, kStepLimit))
            << d.Geometry(main).x << "," << d.Geometry(main).y;
        d.Shot("restored_from_tray");
    } else {
        std::fprintf(stderr, "no tray host on this desktop (trayer): the tray step is left out\n");
    }

    // A kill -9 in the middle of a call.
    Dial(main, "8801");
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] {
            const std::string log = d.Service().RequestLog();
            std::size_t n = 0;
            for (std::size_t at = log.find("to 8801 answered"); at != std::string::npos;
                 at = log.find("to 8801 answered", at + 1))
                ++n;
            return n == 2;
        },
        kStepLimit));
    d.Shot("second_call_before_kill", false);
    const std::vector<std::string> files = {"system.cfg", "10001/userinfo.cfg", "10001/contact.dat",
                                            "10001/history.dat"};
    std::vector<std::string> saved;
    for (const std::string &f : files)
        saved.push_back(ReadFile(data + f));
    const std::vector<HistoryRecord> savedHistory = HistoryOf(data + "10001/history.dat");
    client->Signal(SIGKILL);
    EXPECT_EQ(client->Wait(kStepLimit), 128 + SIGKILL);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(ReadFile(data + files[i]), saved[i]) << files[i] << " as it was before the kill";

    // The start after it: its own window (the lock of the killed copy is not taken as a running copy).
    const std::size_t logBefore = d.Log().size();
    client = d.Launch();
    main = d.WaitMainWindow();
    ASSERT_FALSE(main.empty()) << d.Log().substr(logBefore);
    EXPECT_EQ(client->Wait(std::chrono::milliseconds(500)), -1) << "still running";
    d.Shot("start_after_kill");
    {
        CSettings settings;
        EXPECT_EQ(settings.LoadSystemConfig(data + "system.cfg"), 0);
    }
    LogIn(main, "123456");
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] { return d.Log().find("taskname=GetUserInfo", logBefore) != std::string::npos; }, kSlowLimit))
        << d.Log().substr(logBefore);
    const std::vector<HistoryRecord> after = HistoryOf(data + "10001/history.dat");
    ASSERT_EQ(after.size(), savedHistory.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(std::memcmp(&after[i], &savedHistory[i], sizeof(HistoryRecord)), 0) << i;
    const Point history2 = Desktop::Tab(2);
    d.Click(main, history2.x, history2.y);
    d.Shot("history_after_restart");

    // Quitting from the main menu (its last command, "退出程序").
    EXPECT_TRUE(d.MenuCommand(
        main, {"Up", "Return"}, [&] { return client->Wait(std::chrono::milliseconds(0)) >= 0; }, kStepLimit,
        "main_menu"))
        << d.Log().substr(logBefore);
    EXPECT_EQ(client->Wait(seconds(1)), 0);
    EXPECT_TRUE(d.LogHas("Logout!"));
    EXPECT_EQ(d.Log().find("123456"), std::string::npos) << "no password in the log";
    d.Shot("after_quit");
}

} // namespace

// The real client under Xvfb and openbox, logged in with xdotool against the bundled local service, used
// through its window commands as a person would: the server-message bubble after its delay, the main
// menu, the personal-centre page from the menu, the tray icon and its menu (when the test desktop has a
// tray, a standalone one started here), or the minimise fallback without one, and quitting from the main
// menu, which ends the program with exit status 0 and every data file saved. Screenshots go to
// test-output/commands.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "support/bundled_service.h"
#include "support/client_launch.h"
#include "support/file_text.h"
#include "support/login_keys.h"
#include "support/temp_home.h"
#include "support/test_output.h"
#include "support/xvfb_session.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// Seconds of the file's last change (0 when missing).
long long ModTime(const std::string &path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

long long NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The main window's caption buttons: strips of 32 × 17, right-aligned with a 3-pixel margin on a
// window 284 wide.
constexpr int kMenuButtonX = 284 - 3 * 32 - 3 + 16;
constexpr int kCloseButtonX = 284 - 32 - 3 + 16;
constexpr int kButtonY = 9;

TEST(CommandsXvfb, MenusTrayRechargeBubbleAndQuit)
{
    if (const std::string why = XvfbSession::MissingTools(); !why.empty())
        GTEST_SKIP() << why;
    if (!BundledService::Available())
        GTEST_SKIP() << "needs the bundled local service";
    TempHome home;
    XvfbSession x;
    ASSERT_TRUE(x.Ready());
    // A standalone system tray when the machine has one; the client finds it as the desktop's tray.
    std::unique_ptr<ChildProcess> tray;
    if (ToolExists("trayer")) {
        std::string trayer = RunText("command -v trayer");
        trayer.erase(trayer.find_last_not_of("\n") + 1);
        tray = std::make_unique<ChildProcess>(
            std::vector<std::string>{trayer, "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "24", "--SetDockType", "true"},
            std::vector<std::pair<std::string, std::string>>{{"DISPLAY", x.Display()}},
            home.Path() + "/trayer.out");
        XvfbSession::WaitUntil(
            [&] {
                return x.Run("xprop -root _NET_SUPPORTED").size() > 0 &&
                       !x.Run("xdotool search --class trayer").empty();
            },
            XvfbSession::kStepLimit);
    }
    BundledService service("127.0.19.2", home.Path() + "/service.log");
    ASSERT_GT(service.Port(), 0);
    const std::string port = std::to_string(service.Port());
    const std::string log = home.DataFolder() + "log/pl.log";
    const auto parlo = StartClient(ClientEnv(x.Display(), service.Host(), port), home.Path() + "/parlo.out");
    const std::string window = WaitMainWindow(x, XvfbSession::kSlowLimit);
    ASSERT_FALSE(window.empty());
    const std::string out = TestOutputFolder("commands");

    // Log in as the demo account (combo and password box of the login pane).
    TypeLogIn(x, window, "10001", "123456");
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] { return ReadFile(log).find("taskname=GetUserInfo") != std::string::npos; },
        XvfbSession::kSlowLimit))
        << ReadFile(log);

    // The demo account's bubble comes 3 s after the log-in, in the bottom-right corner, with its page.
    std::string bubble;
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] {
            for (const std::string &id : Lines(x.Run("xdotool search --onlyvisible --name '^帕洛网络电话$'")))
                if (id != window)
                    bubble = id;
            return !bubble.empty();
        },
        XvfbSession::kStepLimit));
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] { return service.RequestLog().find("/msg/bubble.htm") != std::string::npos; },
        XvfbSession::kSlowLimit));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(x.Screenshot(out + "1_bubble.png"));
    // The bubble is shown without being activated: it takes no focus, and an activation would be refused
    // with a warning on the terminal of whoever started the client.
    EXPECT_EQ(ReadFile(home.Path() + "/parlo.out").find("requestActivate()"), std::string::npos)
        << ReadFile(home.Path() + "/parlo.out");
    const std::string geometry = x.Run("xdotool getwindowgeometry " + bubble);
    EXPECT_NE(geometry.find("302x229"), std::string::npos) << geometry;
    x.Run("xdotool mousemove --window " + bubble + " " + std::to_string(302 - 32 - 3 + 16) + " 9 click 1");
    EXPECT_TRUE(x.WaitGone(bubble));

    // A command of the main menu (at the menu button) by `downs` presses of Down and Return, taken as done
    // once `done` holds. The menu opens on a later turn of the client's event loop than the click, so the
    // keys wait for the menu's window; when the menu closed before they came (the bubble's showing closes
    // it), the command is given once more. `shot` is taken of the menu with its item chosen.
    const auto menuOpen = [&] { return x.MenuOpen("parlo"); };
    const auto menuCommand = [&](int downs, const std::string &shot, const std::function<bool()> &done) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (menuOpen()) {
                x.Run("xdotool key Escape");
                EXPECT_TRUE(XvfbSession::WaitUntil([&] { return !menuOpen(); }, XvfbSession::kStepLimit));
            }
            x.Run("xdotool windowactivate --sync " + window);
            x.Run("xdotool mousemove --window " + window + " " + std::to_string(kMenuButtonX) + " " +
                  std::to_string(kButtonY) + " click 1");
            EXPECT_TRUE(XvfbSession::WaitUntil(menuOpen, XvfbSession::kStepLimit)) << "the main menu opens";
            for (int i = 0; i < downs; ++i)
                x.Run("xdotool key Down");
            if (attempt == 0) {
                EXPECT_TRUE(x.Screenshot(shot));
            }
            x.Run("xdotool key Return");
            if (XvfbSession::WaitUntil(done, XvfbSession::kStepLimit))
                return true;
        }
        return false;
    };

    // "账户充值", the main menu's fourth item: the personal-centre page.
    std::string recharge;
    ASSERT_TRUE(menuCommand(4, out + "2_main_menu.png",
                            [&] { return !(recharge = x.FindWindow("个人中心")).empty(); }));
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] { return service.RequestLog().find("/userAccountInfo.act?uid=10001") != std::string::npos; },
        XvfbSession::kSlowLimit));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(x.Screenshot(out + "3_recharge.png"));
    x.Run("xdotool mousemove --window " + recharge + " " + std::to_string(502 - 32 - 3 + 16) + " 9 click 1");
    EXPECT_TRUE(x.WaitGone(recharge));

    // The close button asks the close choice (its first option, "最小化到托盘区", is checked): Enter takes
    // it. With a tray the window hides and the tray icon brings it back; without one it is minimised and
    // the log says why.
    x.Run("xdotool windowactivate --sync " + window);
    x.Run("xdotool mousemove --window " + window + " " + std::to_string(kCloseButtonX) + " " +
          std::to_string(kButtonY) + " click 1");
    std::string choice;
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] {
            for (const std::string &id : Lines(x.Run("xdotool search --onlyvisible --name '^帕洛网络电话$'")))
                if (id != window)
                    choice = id;
            return !choice.empty();
        },
        XvfbSession::kStepLimit));
    EXPECT_TRUE(x.Screenshot(out + "4_close_choice.png"));
    x.KeyIn(choice, "Return");
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return x.FindWindow("帕洛网络电话").empty(); },
                                       XvfbSession::kStepLimit));
    const bool hasTray = ReadFile(log).find("the desktop shows no tray icon") == std::string::npos;
    if (tray && hasTray) {
        RecordProperty("tray", "trayer");
        // The client's icon is the tray's only one, at the screen's top-right corner (24 × 24): a right
        // click opens the tray menu, a left click restores the window.
        // The click goes once the menu has closed: a click while it is open would only close it. A window
        // the client shows by its own timers (the bubble, the promotion strip) closes an open menu, as with
        // the main menu above: when the menu is not up, the right click is given once more.
        bool trayMenu = false;
        for (int attempt = 0; attempt < 3 && !trayMenu; ++attempt) {
            x.Run("xdotool mousemove 1268 12 click 3");
            trayMenu = XvfbSession::WaitUntil(menuOpen, std::chrono::seconds(10));
        }
        EXPECT_TRUE(trayMenu) << "the tray menu opens";
        EXPECT_TRUE(x.Screenshot(out + "5_tray_menu.png"));
        x.Run("xdotool key Escape");
        EXPECT_TRUE(XvfbSession::WaitUntil([&] { return !menuOpen(); }, XvfbSession::kStepLimit))
            << "the tray menu closes";
        x.Run("xdotool mousemove 1268 12 click 1");
    } else {
        RecordProperty("tray", "none: minimised in place of hidden");
        EXPECT_NE(ReadFile(log).find("the desktop shows no tray icon"), std::string::npos);
        x.Run("xdotool windowmap " + window);
        x.Run("xdotool windowactivate " + window);
    }
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return !x.FindWindow("帕洛网络电话").empty(); },
                                       XvfbSession::kStepLimit));

    // "退出程序", the menu's last item: the program ends with status 0 and every file is saved.
    const long long quitAt = NowMs() - 1000;
    ASSERT_TRUE(menuCommand(11, out + "6_quit_item.png",
                            [&] { return parlo->Wait(std::chrono::milliseconds(0)) >= 0; }));
    EXPECT_EQ(parlo->Wait(XvfbSession::kStepLimit), 0);
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("Logout!"), std::string::npos);
    EXPECT_NE(text.find("-------------------------------end-------------------------------"),
              std::string::npos);
    for (const std::string file : {"system.cfg", "action.dat", "10001/userinfo.cfg"}) {
        SCOPED_TRACE(file);
        EXPECT_GE(ModTime(home.DataFolder() + file), quitAt);
    }
    // The contacts and the history reach the disk soon after each change, and the log-out's save writes
    // only what changed since: in this new home each is there, written during this run.
    for (const std::string file : {"10001/contact.dat", "10001/history.dat"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::exists(home.DataFolder() + file));
    }
    EXPECT_EQ(text.find("123456"), std::string::npos);
}

} // namespace

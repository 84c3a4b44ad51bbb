// The client program under Xvfb, logged in by mouse and keyboard against the bundled local service:
// the main menu opens "系统设置", each page of the accordion is clicked and pictured, then "在线升级"
// shows the update dialog (no newer version offered). Screenshots under test-output/xvfb.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "service/local_service_peer.h"
#include "support/client_launch.h"
#include "support/file_text.h"
#include "support/login_keys.h"
#include "support/temp_home.h"
#include "support/test_output.h"
#include "support/xvfb_session.h"

namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;

std::string Md5(const std::string &path)
{
    return RunText("md5sum '" + path + "'").substr(0, 32);
}
} // namespace

TEST(SettingsXvfb, EachSettingsPageAndTheUpdateDialogOfTheLoggedInClient)
{
    if (const std::string why = XvfbSession::MissingTools(); !why.empty())
        GTEST_SKIP() << why;
    TempHome home;
    XvfbSession x;
    ASSERT_TRUE(x.Ready());
    // A loopback address of this test's own, so that the relay's fixed SIP port 19900 (one of the probed
    // ports) is free whatever else runs.
    const std::string host = "127.0.0." + std::to_string(150 + getpid() % 100);
    const std::string table = home.Path() + "/table.json";
    std::ofstream(table) << "{\"servers\": [\"" << host << "\"]}";
    LocalServicePeer service({"--host", host, "--sip-port", "19900", "--accounts", table});
    ASSERT_GT(service.Port(), 0);
    const std::string port = std::to_string(service.Port());
    const std::string log = home.DataFolder() + "log/pl.log";
    auto logHas = [&](const std::string &text) { return ReadFile(log).find(text) != std::string::npos; };
    const auto parlo =
        StartClient(ClientEnv(x.Display(), host, port, kNoWebSandbox), home.Path() + "/parlo.out");

    const std::string main = WaitMainWindow(x, XvfbSession::kSlowLimit);
    ASSERT_FALSE(main.empty());
    TypeLogIn(x, main, "13800000000", "123456");
    ASSERT_TRUE(
        XvfbSession::WaitUntil([&] { return logHas("taskname=GetUserInfo"); }, XvfbSession::kSlowLimit))
        << ReadFile(log);

    const std::string shots = TestOutputFolder("xvfb");
    const std::string scratch = home.Path() + "/screen.png";
    // Opens the main menu (its button at 185, 1 of the window) and runs its `downs`-th command once the
    // menu is up; false when the menu was not seen up (a window shown meanwhile, the server's bubble,
    // closes it).
    auto menuOpen = [&] { return x.MenuOpen("parlo"); };
    auto menuCommand = [&](int downs) {
        if (menuOpen()) { // still open from a try whose keys came too early: the button would close it
            x.Run("xdotool key Escape");
            EXPECT_TRUE(XvfbSession::WaitUntil([&] { return !menuOpen(); }, XvfbSession::kStepLimit));
        }
        x.Run("xdotool windowactivate --sync " + main);
        x.Run("xdotool mousemove --window " + main + " 201 9 click 1");
        if (!XvfbSession::WaitUntil(menuOpen, XvfbSession::kStepLimit))
            return false;
        for (int i = 0; i < downs; ++i)
            x.Run("xdotool key Down");
        x.Run("xdotool key Return");
        return true;
    };
    // Clicks a point of a window and waits until the screen shows the change.
    auto clickAndShoot = [&](const std::string &window, int px, int py, const std::string &name) {
        x.Snap(scratch);
        const std::string before = Md5(scratch);
        x.Run("xdotool mousemove --window " + window + " " + std::to_string(px) + " " + std::to_string(py) +
              " click 1");
        EXPECT_TRUE(XvfbSession::WaitUntil(
            [&] {
                x.Snap(scratch);
                return Md5(scratch) != before;
            },
            XvfbSession::kStepLimit))
            << name;
        EXPECT_TRUE(x.Screenshot(shots + name));
    };

    // Opens a window by a menu command and gives its id, empty if it did not open. The command is given
    // once more if the menu was not up or closed before its keys came (the server's bubble, showing,
    // closes it).
    auto openByMenu = [&](int downs, const std::string &title) {
        std::string window;
        for (int attempt = 0; attempt < 3 && window.empty(); ++attempt) {
            if (menuCommand(downs))
                XvfbSession::WaitUntil([&] { return !(window = x.FindWindow(title)).empty(); },
                                       XvfbSession::kStepLimit);
        }
        return window;
    };

    const std::string settings = openByMenu(7, "系统设置");
    ASSERT_FALSE(settings.empty());
    EXPECT_TRUE(x.Screenshot(shots + "settings-1-basic.png"));
    clickAndShoot(settings, 57, 114, "settings-2-bind-mobile.png"); // "手机绑定" at (14, 103)
    clickAndShoot(settings, 57, 139, "settings-3-show-number.png"); // "去电显示" at (14, 128)
    clickAndShoot(settings, 50, 164, "settings-4-password.png"); // "安全设置" at (1, 153): "修改密码"
    x.Run("xdotool mousemove --window " + settings + " 339 306 click 1"); // "取消" at (310, 295)
    EXPECT_TRUE(x.WaitGone(settings));

    const std::string update = openByMenu(8, "软件升级"); // "在线升级"
    ASSERT_FALSE(update.empty());
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return logHas("CDlgUpdate state=2"); }, XvfbSession::kSlowLimit))
        << ReadFile(log);
    EXPECT_TRUE(x.Screenshot(shots + "update-2-up-to-date.png"));
    x.Run("xdotool mousemove --window " + update + " 259 225 click 1"); // "确定" at (230, 214)
    EXPECT_TRUE(x.WaitGone(update));

    parlo->Signal(SIGTERM);
    EXPECT_EQ(parlo->Wait(seconds(20)), 0);
    EXPECT_EQ(ReadFile(log).find("123456"), std::string::npos) << "no password in the log";
}

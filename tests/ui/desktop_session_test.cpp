// The real client under Xvfb with a window manager, used as a person would: it starts logged out, the
// account and password are typed into the login pane with the mouse and the keyboard, Enter logs in
// against the bundled local service (account service and SIP server on loopback), and screenshots of
// the login pane, the busy view and the logged-in window are saved under test-output/desktop.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "bundled_service.h"
#include "child_process.h"
#include "own_loopback.h"
#include "temp_home.h"
#include "xvfb_session.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string OutFolder()
{
    const char *bin = std::getenv("PL_BINARY_DIR");
    const std::string folder = std::string(bin != nullptr ? bin : ".") + "/test-output/desktop/";
    fs::create_directories(folder);
    return folder;
}

TEST(DesktopSession, LogInThroughTheLoginPane)
{
    if (!ToolExists("xdotool") || !ToolExists("openbox") || !ToolExists("import") || !ToolExists("Xvfb"))
        GTEST_SKIP() << "needs xdotool, openbox, ImageMagick and Xvfb (scripts/setup.sh installs them)";
    if (!BundledService::Available())
        GTEST_SKIP() << "needs the bundled local service";
    TempHome home;
    XvfbSession x;
    ASSERT_TRUE(x.Ready());
    // Each answer of the account service comes after a second, so that the busy view stays long enough to
    // be seen.
    BundledService service(OwnLoopback(60), home.Path() + "/service.log",
                           {"--misbehave", "delay", "--delay", "1000"});
    ASSERT_GT(service.Port(), 0);

    const std::string port = std::to_string(service.Port());
    const std::string log = home.DataFolder() + "log/pl.log";
    ChildProcess parlo({ParloPath()},
                       {{"DISPLAY", x.Display()},
                        {"QT_QPA_PLATFORM", "xcb"},
                        {"PL_MINISVR_HOST", service.Host()},
                        {"PL_MINISVR_PORT", port},
                        {"PL_WEB_HOST", service.Host()},
                        {"PL_WEB_PORT", port}},
                       home.Path() + "/parlo.out");

    std::string window;
    // The first start of the web engine on a busy machine takes a while.
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return !(window = x.FindWindow("帕洛网络电话")).empty(); },
                                       std::chrono::seconds(60)))
        << ReadFile(home.Path() + "/parlo.out");
    const std::string out = OutFolder();
    EXPECT_TRUE(x.Screenshot(out + "1_login_pane.png"));

    // The account field (combo at 70, 207 of the pane, the pane at 1, 28 of the window), then the password.
    x.Run("xdotool mousemove --window " + window + " 140 247 click 1");
    x.Run("xdotool key --clearmodifiers ctrl+a");
    x.Run("xdotool type --delay 20 13800000000");
    x.Run("xdotool mousemove --window " + window + " 140 280 click 1");
    x.Run("xdotool type --delay 20 123456");
    EXPECT_TRUE(x.Screenshot(out + "1_typed.png"));
    x.Run("xdotool key Return");

    // Busy while the "Login" request runs: the screen changes from the typed fields to the busy view (its
    // picture moves, so the shot is taken as it is).
    const std::string typed = RunText("md5sum '" + out + "1_typed.png'").substr(0, 32);
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] {
            x.Snap(out + "2_busy.png");
            return RunText("md5sum '" + out + "2_busy.png'").substr(0, 32) != typed;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(ReadFile(log).find("taskname=Login"), std::string::npos) << "the busy view came too late";

    // Registered with the SIP server: the logged-in window.
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] { return ReadFile(log).find("taskname=GetUserInfo") != std::string::npos; },
        std::chrono::seconds(30)))
        << ReadFile(log);
    EXPECT_TRUE(x.Screenshot(out + "3_logged_in.png"));
    EXPECT_NE(service.RequestLog().find("REGISTER"), std::string::npos);

    // The saved account is the one typed; the password is not in the log.
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.find("123456"), std::string::npos);
    EXPECT_TRUE(fs::exists(home.DataFolder() + "10001/userinfo.cfg"));

    parlo.Signal(SIGTERM);
    EXPECT_EQ(parlo.Wait(std::chrono::seconds(6)), 0);
    EXPECT_NE(ReadFile(log).find("Logout!"), std::string::npos);
}

} // namespace

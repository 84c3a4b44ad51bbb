// The real client under Xvfb with a window manager, used as a person would: it starts logged out, the
// account and password are typed into the login pane with the mouse and the keyboard, Enter logs in
// against the bundled local service (account service and SIP server on loopback), and screenshots of
// the login pane, the busy view and the logged-in window are saved under test-output/desktop. Then a call
// to the voice test number 8801 is placed by clicks on the dial pad and hung up by a click, with a
// screenshot while talking and one after; the voice runs on a PulseAudio daemon of the test's own.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "bundled_service.h"
#include "child_process.h"
#include "desktop_pad.h"
#include "own_loopback.h"
#include "private_pulse.h"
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
    // The client's sound devices (inherited through PULSE_SERVER): a null speaker and a microphone fed
    // with a tone.
    PrivatePulse pulse;
    const std::string noPulse = pulse.Start(home.Path() + "/pulse");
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

    // A call to 8801 by clicks on the pad, hung up by a click.
    if (noPulse.empty()) {
        const DesktopPad pad(x, window);
        pad.Keys("8801");
        EXPECT_TRUE(x.Screenshot(out + "4_dialled.png"));
        pad.Dial();
        ASSERT_TRUE(XvfbSession::WaitUntil(
            [&] { return ReadFile(log).find("ev_type= 3, ev_state= 4") != std::string::npos; },
            std::chrono::seconds(20)))
            << ReadFile(log);
        EXPECT_NE(ReadFile(log).find("QVPhone==>SP_request_call, ret=0"), std::string::npos);
        EXPECT_NE(service.RequestLog().find(" to 8801 answered"), std::string::npos) << service.RequestLog();
        // The talk time runs (the picture changes every second: one shot, two seconds in).
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(x.Snap(out + "5_talking.png"));
        pad.Hangup();
        ASSERT_TRUE(XvfbSession::WaitUntil(
            [&] { return ReadFile(log).find("QVPhone==>SP_hangup_call, ret=0") != std::string::npos; },
            std::chrono::seconds(10)))
            << ReadFile(log);
        ASSERT_TRUE(XvfbSession::WaitUntil(
            [&] { return ReadFile(log).find("ev_type= 5") != std::string::npos; }, std::chrono::seconds(10)))
            << ReadFile(log);
        EXPECT_TRUE(x.Screenshot(out + "6_hung_up.png"));
        // The service echoed the voice it received: "... to 8801 ended: ... (RTP in N, out N)".
        std::string ended;
        EXPECT_TRUE(XvfbSession::WaitUntil(
            [&] {
                const std::string requests = service.RequestLog();
                const std::size_t at = requests.find(" to 8801 ended");
                ended = at == std::string::npos ? "" : requests.substr(at, requests.find('\n', at) - at);
                return !ended.empty();
            },
            std::chrono::seconds(10)))
            << service.RequestLog();
        EXPECT_EQ(ended.find("RTP in 0,"), std::string::npos) << ended << "\n" << ReadFile(log);
    } else {
        std::printf("no call placed: %s\n", noPulse.c_str());
    }

    parlo.Signal(SIGTERM);
    EXPECT_EQ(parlo.Wait(std::chrono::seconds(6)), 0);
    fs::copy_file(log, out + "pl.log", fs::copy_options::overwrite_existing);
    fs::copy_file(home.Path() + "/service.log", out + "service.log", fs::copy_options::overwrite_existing);
    fs::copy_file(home.Path() + "/parlo.out", out + "parlo.out", fs::copy_options::overwrite_existing);
    EXPECT_NE(ReadFile(log).find("Logout!"), std::string::npos);
}

} // namespace

// The real client under Xvfb with a window manager, used as a person would: it starts logged out, the
// account and password are typed into the login pane with the mouse and the keyboard, Enter logs in
// against the bundled local service (account service and SIP server on loopback), and screenshots of
// the login pane, the busy view and the logged-in window are saved under test-output/desktop. Then a call
// to the voice test number 8801 is placed by clicks on the dial pad and hung up by a click, with a
// screenshot while talking and one after; the voice runs on a PulseAudio daemon of the test's own.
#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "peers/pulse/pulse_server.h"
#include "support/bundled_service.h"
#include "support/client_launch.h"
#include "support/desktop_pad.h"
#include "support/file_text.h"
#include "support/login_keys.h"
#include "support/own_loopback.h"
#include "support/temp_home.h"
#include "support/test_output.h"

namespace {

namespace fs = std::filesystem;

TEST(DesktopSession, LogInThroughTheLoginPane)
{
    if (const std::string why = XvfbSession::MissingTools(); !why.empty())
        GTEST_SKIP() << why;
    if (!BundledService::Available())
        GTEST_SKIP() << "needs the bundled local service";
    TempHome home;
    XvfbSession x;
    ASSERT_TRUE(x.Ready());
    // The client's sound devices (inherited through PULSE_SERVER): a null speaker and a microphone fed
    // with a tone.
    pltest::PulseServer pulse;
    const std::string noPulse = pulse.StartWithToneMicrophone(home.Path() + "/pulse");
    // Each answer of the account service comes after three seconds, so that the busy view stays long
    // enough to be seen, also by a screenshot that a busy machine takes slowly.
    BundledService service(OwnLoopback(60), home.Path() + "/service.log",
                           {"--misbehave", "delay", "--delay", "3000"});
    ASSERT_GT(service.Port(), 0);

    const std::string port = std::to_string(service.Port());
    const std::string log = home.DataFolder() + "log/pl.log";
    const auto parlo = StartClient(ClientEnv(x.Display(), service.Host(), port), home.Path() + "/parlo.out");

    // The first start of the web engine on a busy machine takes a while.
    const std::string window = WaitMainWindow(x, XvfbSession::kSlowLimit);
    ASSERT_FALSE(window.empty()) << ReadFile(home.Path() + "/parlo.out");
    const std::string out = TestOutputFolder("desktop");
    EXPECT_TRUE(x.Screenshot(out + "1_login_pane.png"));

    TypeLogInFields(x, window, "13800000000", "123456");
    EXPECT_TRUE(x.Screenshot(out + "1_typed.png"));
    x.Run("xdotool key Return");

    // Busy while the "Login" request runs: the screen changes from the typed fields to the busy view (its
    // picture moves, so the shot is taken as it is). The shot shows the busy view while the request ran
    // when the log had not yet its answer as the shot began.
    const std::string typed = RunText("md5sum '" + out + "1_typed.png'").substr(0, 32);
    std::string logBeforeShot;
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] {
            logBeforeShot = ReadFile(log);
            x.Snap(out + "2_busy.png");
            return RunText("md5sum '" + out + "2_busy.png'").substr(0, 32) != typed;
        },
        XvfbSession::kStepLimit));
    EXPECT_EQ(logBeforeShot.find("taskname=Login"), std::string::npos) << "the busy view came too late";

    // Registered with the SIP server: the logged-in window.
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] { return ReadFile(log).find("taskname=GetUserInfo") != std::string::npos; },
        XvfbSession::kSlowLimit))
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
            XvfbSession::kStepLimit))
            << ReadFile(log);
        EXPECT_NE(ReadFile(log).find("QVPhone==>SP_request_call, ret=0"), std::string::npos);
        // The service writes its line after its answer is on the way: it may come after the client's.
        EXPECT_TRUE(XvfbSession::WaitUntil(
            [&] { return service.RequestLog().find(" to 8801 answered") != std::string::npos; },
            XvfbSession::kStepLimit))
            << service.RequestLog();
        // The talk time runs (the picture changes every second: one shot, two seconds in).
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(x.Snap(out + "5_talking.png"));
        pad.Hangup();
        ASSERT_TRUE(XvfbSession::WaitUntil(
            [&] { return ReadFile(log).find("QVPhone==>SP_hangup_call, ret=0") != std::string::npos; },
            XvfbSession::kStepLimit))
            << ReadFile(log);
        ASSERT_TRUE(XvfbSession::WaitUntil(
            [&] { return ReadFile(log).find("ev_type= 5") != std::string::npos; }, XvfbSession::kStepLimit))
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
            XvfbSession::kStepLimit))
            << service.RequestLog();
        EXPECT_EQ(ended.find("RTP in 0,"), std::string::npos) << ended << "\n" << ReadFile(log);
    } else {
        std::printf("no call placed: %s\n", noPulse.c_str());
    }

    parlo->Signal(SIGTERM);
    EXPECT_EQ(parlo->Wait(XvfbSession::kStepLimit), 0);
    fs::copy_file(log, out + "pl.log", fs::copy_options::overwrite_existing);
    fs::copy_file(home.Path() + "/service.log", out + "service.log", fs::copy_options::overwrite_existing);
    fs::copy_file(home.Path() + "/parlo.out", out + "parlo.out", fs::copy_options::overwrite_existing);
    EXPECT_NE(ReadFile(log).find("Logout!"), std::string::npos);
}

} // namespace

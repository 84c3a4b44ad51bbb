// The client program under Xvfb, as a person uses it: a start with the forced update set shows the
// update dialog, which the bundled local service answers with the demo update (signed with the demo key,
// as `PL_RUN_UPDATE=1 bash scripts/run.sh` offers it). "下载" fetches both programs, "确定" hands over to
// the updater, which waits for the program to end, replaces the program's file (a copy in a temporary
// folder) and starts the new version. Screenshots of the dialog's states go to test-output/xvfb.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "data/settings.h"
#include "service/local_service_peer.h"
#include "support/client_launch.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "support/test_output.h"
#include "support/xvfb_session.h"
#include "updater/update_run.h"

namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;
} // namespace

TEST(UpdateXvfb, ForcedStartDownloadsTheDemoUpdateAndTheUpdaterReplacesTheProgram)
{
    if (const std::string why = XvfbSession::MissingTools(); !why.empty())
        GTEST_SKIP() << why;
    const std::string demo = PL_DEMO_UPDATES_DIR;
    const std::string newClient = ReadFile(demo + "/" PL_DEMO_CLIENT_FILE);
    ASSERT_FALSE(newClient.empty());
    TempHome home;
    XvfbSession x;
    ASSERT_TRUE(x.Ready());
    LocalServicePeer service({"--updates", demo}); // free ports, SIP too
    ASSERT_GT(service.Port(), 0);
    const std::string port = std::to_string(service.Port());
    // The check and the new version's download answer late, so that their states can be seen.
    service.Control("mode?set=delay&delay=2500&only=/minisvr/service/miniclt.action");

    // The program, installed in a folder of the user's, starts with the forced update set.
    const std::string folder = home.Path() + "/应用 目录/";
    fs::create_directories(folder);
    const std::string program = folder + "parlo";
    fs::copy_file(PL_CLIENT_PROGRAM, program);
    const std::string oldClient = ReadFile(program);
    {
        CSettings settings;
        settings.LoadSystemConfig(home.DataFolder() + "system.cfg");
        settings.SetFlag(1, "forceUpdate");
        ASSERT_EQ(settings.SaveSystemConfig(), 0);
    }
    const std::string log = home.DataFolder() + "log/pl.log";
    const std::string updaterLog = home.DataFolder() + "log/updater.log";
    auto logHas = [&](const std::string &text) { return ReadFile(log).find(text) != std::string::npos; };
    const auto client = StartClient(ClientEnv(x.Display(), "127.0.0.1", port, kNoWebSandbox),
                                    home.Path() + "/parlo.out", program);

    const std::string shots = TestOutputFolder("xvfb");
    std::string dialog;
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return !(dialog = x.FindWindow("软件升级")).empty(); },
                                       XvfbSession::kSlowLimit))
        << ReadFile(log);
    EXPECT_TRUE(x.Snap(shots + "update-1-checking.png"));
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return logHas("CDlgUpdate state=3"); }, XvfbSession::kSlowLimit))
        << ReadFile(log);
    EXPECT_TRUE(x.Screenshot(shots + "update-3-offer.png"));

    service.Control("mode?set=delay&delay=2500&only=/minisvr/upload/client/");
    x.Run("xdotool mousemove --window " + dialog + " 189 225 click 1"); // "下载" at (160, 214)
    const std::uintmax_t updaterSize = fs::file_size(demo + "/QVTelUpdate.exe");
    EXPECT_TRUE(XvfbSession::WaitUntil(
        [&] {
            std::error_code ec;
            return logHas("CDlgUpdate state=4") &&
                   fs::file_size(home.DataFolder() + "QVTelUpdate.exe", ec) == updaterSize;
        },
        XvfbSession::kSlowLimit));
    EXPECT_TRUE(x.Screenshot(shots + "update-4-downloading.png"));
    ASSERT_TRUE(
        XvfbSession::WaitUntil([&] { return logHas("CDlgUpdate state=6") || logHas("CDlgUpdate state=5"); },
                               XvfbSession::kSlowLimit));
    ASSERT_TRUE(logHas("CDlgUpdate state=6")) << ReadFile(log);
    EXPECT_TRUE(x.Screenshot(shots + "update-6-done.png"));
    x.Run("xdotool mousemove --window " + dialog + " 259 225 click 1"); // "确定" at (230, 214)

    // The old program ends; the updater replaces its file and starts the new version.
    EXPECT_EQ(client->Wait(XvfbSession::kSlowLimit), 0);
    ASSERT_TRUE(
        XvfbSession::WaitUntil([&] { return ReadFile(program) == newClient; }, XvfbSession::kSlowLimit))
        << ReadFile(updaterLog);
    // The updater writes its line once the new version is started, after the file is in place.
    EXPECT_TRUE(XvfbSession::WaitUntil(
        [&] { return ReadFile(updaterLog).find("replaced and started") != std::string::npos; },
        XvfbSession::kSlowLimit))
        << ReadFile(updaterLog);
    EXPECT_NE(ReadFile(program), oldClient);
    EXPECT_EQ(fs::status(program).permissions(), fs::status(PL_CLIENT_PROGRAM).permissions());
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(program.c_str(), resolved), nullptr);
    pid_t started = 0;
    EXPECT_TRUE(XvfbSession::WaitUntil([&] { return (started = FindProcessOf(resolved)) != 0; },
                                       XvfbSession::kSlowLimit))
        << "the new version runs";
    // The forced update was cleared by the copy that handed over: the new version shows the main window.
    EXPECT_FALSE(WaitMainWindow(x, XvfbSession::kSlowLimit).empty());
    EXPECT_TRUE(x.Screenshot(shots + "update-after-restart.png"));
    if (started != 0) {
        kill(started, SIGTERM);
        XvfbSession::WaitUntil([&] { return FindProcessOf(resolved) == 0; }, XvfbSession::kStepLimit);
    }
}

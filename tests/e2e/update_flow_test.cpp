// An update offered to the installed, logged-in client and installed by the updater: "在线升级" in the
// main menu finds the demo update of the bundled local service (signed with the demo key, the build's
// default update key), "下载" fetches both programs, "确定" hands over to the updater, which replaces
// the installed program and starts the new version.
#include "desktop_case.h"

#include <climits>
#include <csignal>

namespace {
using namespace e2e;

// The pid of a running process whose program is that file, or 0.
pid_t RunningProgram(const std::string &path)
{
    for (const auto &e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
        if (!ec && exe == path)
            return std::atoi(name.c_str());
    }
    return 0;
}

class UpdateFlow : public DesktopCase<>
{
};

TEST_F(UpdateFlow, OfferedFromTheMenuInstalledByTheUpdaterAndRestartedAsTheNewVersion)
{
    const std::string demo = BinaryDir() + "/demo_updates";
    if (!fs::exists(demo + "/offer.json"))
        GTEST_SKIP() << "needs the demo update of this build (target pl_demo_updates)";
    StartDesktop(1, "b", {"--updates", demo});
    if (IsSkipped())
        return;
    const std::string oldProgram = ReadFile(d.Program());
    auto client = d.Launch();
    std::string main = d.WaitMainWindow();
    ASSERT_FALSE(main.empty());
    d.TypeLogIn(main, "123456");
    ASSERT_TRUE(d.WaitLog("taskname=GetUserInfo", kSlowLimit)) << d.Log();
    // A newer version offered at the log-in may already have opened the dialog; otherwise the menu's
    // eighth command, "在线升级", opens it.
    std::string dialog = d.X().FindWindow("软件升级");
    if (dialog.empty()) {
        ASSERT_TRUE(d.MenuCommand(main, Desktop::Downs(8),
                                  [&] { return !(dialog = d.X().FindWindow("软件升级")).empty(); }));
    }
    ASSERT_TRUE(d.WaitLog("CDlgUpdate state=3", kSlowLimit)) << d.Log();
    d.Shot("update_offered");
    d.Click(dialog, 189, 225); // "下载" at (160, 214)
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] { return d.LogHas("CDlgUpdate state=6") || d.LogHas("CDlgUpdate state=5"); }, kSlowLimit));
    ASSERT_TRUE(d.LogHas("CDlgUpdate state=6")) << d.Log();
    d.Shot("update_downloaded_and_verified");
    d.Click(dialog, 259, 225); // "确定" at (230, 214)
    EXPECT_EQ(client->Wait(kSlowLimit), 0);

    // The updater has replaced the installed program and started it: the new version's window.
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return ReadFile(d.Program()) != oldProgram; }, kSlowLimit))
        << ReadFile(d.Home().DataFolder() + "log/updater.log");
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(d.Program().c_str(), resolved), nullptr);
    pid_t restarted = 0;
    EXPECT_TRUE(
        XvfbSession::WaitUntil([&] { return (restarted = RunningProgram(resolved)) != 0; }, kSlowLimit));
    EXPECT_FALSE(d.WaitMainWindow().empty());
    d.Shot("restarted_as_new_version");
    EXPECT_NE(ReadFile(d.Program()).find(PL_DEMO_UPDATE_VERSION), std::string::npos);
    if (restarted != 0) {
        kill(restarted, SIGTERM);
        XvfbSession::WaitUntil([&] { return RunningProgram(resolved) == 0; }, kStepLimit);
    }
}

} // namespace

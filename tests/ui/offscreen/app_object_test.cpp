// The application object: the order of one run's log, the second copy, the forced update, the files
// written at exit, a stale lock, and the quit path of a signal.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "data/logger.h"
#include "data/settings.h"
#include "fake_sdk.h"
#include "platform/window/qt_wait.h"
#include "support/client_launch.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "temp_folder.h"
#include "ui/dlg_main.h"
#include "ui/dlg_msg_box.h"
#include "ui/dlg_update.h"
#include "ui/phone_bridge.h"
#include "ui/qv_mini_app.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> LogLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.size() > 22 ? line.substr(22) : line);
    return lines;
}

int IndexOf(const std::vector<std::string> &lines, const std::string &text)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == text)
            return static_cast<int>(i);
    }
    return -1;
}

const std::string kBegin = "-------------------------------begin-------------------------------";
const std::string kEnd = "-------------------------------end-------------------------------";

class AppObject : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fake_sdk::Reset();
        ResetPhoneBridge();
        // Nothing here reaches a service: requests fail at once.
        setenv("PL_MINISVR_PORT", "9", 1);
        setenv("PL_WEB_PORT", "9", 1);
    }

    // Runs the program's steps in this process; `whileRunning` runs once the main window's loop runs.
    void RunOnce(std::function<void()> whileRunning)
    {
        QTimer poll;
        bool acted = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!acted && theApp.MainDialog() != nullptr && theApp.MainDialog()->IsModalRunning()) {
                acted = true;
                whileRunning();
                // A check that failed inside must not leave the window running.
                if (theApp.MainDialog() != nullptr && theApp.MainDialog()->IsModalRunning())
                    theApp.MainDialog()->QuitApp();
            }
        });
        poll.start(10);
        theApp.InitInstance();
        poll.stop();
    }

    std::string LogPath() const { return home.DataFolder() + "log/pl.log"; }

    TempHome home;
    TempFolder outputs{"pl_app_outputs."}; // the child programs' output, outside the home they write into
};

TEST_F(AppObject, OrdinaryRunLogsInOrderAndSavesAtExit)
{
    RunOnce([&] {
        // system.cfg is written at exit even when nothing changed.
        fs::remove(home.DataFolder() + "system.cfg");
        theApp.MainDialog()->QuitApp();
    });
    const std::vector<std::string> lines = LogLines(LogPath());
    const int reg = IndexOf(lines, "QVPhone==>SP_callback_register, ret=0");
    const int init = IndexOf(lines, "QVPhone==>SP_init, ret=0");
    const int version = IndexOf(lines, "QVPhone==>SP_get_version, Version(R)=q_v1.2.0, ret=0");
    const int begin = IndexOf(lines, kBegin);
    const int end = IndexOf(lines, kEnd);
    const int destroy = IndexOf(lines, "QVPhone==>SP_destroy, ret=0");
    EXPECT_EQ(reg, 0);
    EXPECT_LT(reg, init);
    EXPECT_LT(init, version);
    EXPECT_LT(version, begin);
    EXPECT_LT(begin, end);
    EXPECT_EQ(destroy, end + 1);
    EXPECT_EQ(destroy, static_cast<int>(lines.size()) - 1) << ReadFile(LogPath());
    // Every line has its time stamp.
    std::istringstream raw(ReadFile(LogPath()));
    for (std::string line; std::getline(raw, line);)
        EXPECT_TRUE(line.size() > 22 && line[0] == '[' && line[20] == ']') << line;

    EXPECT_TRUE(fs::exists(home.DataFolder() + "system.cfg"));
    EXPECT_TRUE(fs::exists(home.DataFolder() + "action.dat"));
    EXPECT_TRUE(fs::exists(home.Path() + "/Desktop/帕洛网络电话.desktop"));
    EXPECT_EQ(g_nCallState.load(), PHONE_NONE);
    EXPECT_EQ(fake_sdk::CallNames().back(), "SP_destroy");
    EXPECT_EQ(theApp.MainDialog(), nullptr);
    EXPECT_EQ(MainWindow(), nullptr);
}

TEST_F(AppObject, SecondCopyBringsTheFirstToFrontAndWritesNothing)
{
    int exitCode = -1;
    bool shownAgain = false;
    std::string logBefore;
    std::string logAfter;
    RunOnce([&] {
        // Hidden in the tray, as after the minimise button.
        theApp.MainDialog()->hide();
        ASSERT_TRUE(WaitFor(
            [&] { return ReadFile(LogPath()).find("taskname=ReportInfoBefore") != std::string::npos; },
            std::chrono::seconds(10)));
        logBefore = ReadFile(LogPath());
        const auto filesBefore = std::distance(fs::recursive_directory_iterator(home.Path()), {});
        ChildProcess second({ParloPath()}, {{"QT_QPA_PLATFORM", "offscreen"}}, outputs.File("second.out"));
        ASSERT_TRUE(WaitFor([&] { return second.Wait(std::chrono::milliseconds(0)) >= 0; },
                            std::chrono::seconds(20)));
        exitCode = second.Wait(std::chrono::milliseconds(0));
        shownAgain =
            WaitFor([] { return theApp.MainDialog()->isVisible() && !theApp.MainDialog()->isMinimized(); });
        logAfter = ReadFile(LogPath());
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(home.Path()), {}), filesBefore);
        theApp.MainDialog()->QuitApp();
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(shownAgain);
    EXPECT_EQ(logAfter, logBefore);
}

TEST_F(AppObject, StaleLockOfAKilledCopyDoesNotBlock)
{
    // A lock left by a process that is gone.
    ChildProcess gone({"/bin/true"}, {});
    ASSERT_EQ(gone.Wait(std::chrono::seconds(5)), 0);
    std::ofstream(home.Path() + "/run/pl.lock") << gone.Pid() << "\nparlo\n"
                                                << QSysInfo::machineHostName().toStdString() << "\n";
    bool ran = false;
    RunOnce([&] {
        ran = true;
        theApp.MainDialog()->QuitApp();
    });
    EXPECT_TRUE(ran);
}

TEST_F(AppObject, ForcedUpdateShowsOnlyTheUpdateDialog)
{
    g_settings.LoadSystemConfig(home.DataFolder() + "system.cfg");
    g_settings.SetFlag(1, "forceUpdate");
    g_settings.SaveSystemConfig();

    for (int answer : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(answer);
        int boxes = 0;
        bool mainWindowSeen = false;
        // The update dialog, alone and without a parent, ends with the answer (IDOK stands for a finished
        // update: the dialog itself gives it only after starting the updater).
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dlg = qobject_cast<CDlgUpdate *>(w);
                if (dlg == nullptr || !dlg->IsModalRunning() || dlg->Ended())
                    continue;
                ++boxes;
                mainWindowSeen = mainWindowSeen || MainWindow() != nullptr || dlg->parentWidget() != nullptr;
                dlg->EndDialog(answer);
            }
        });
        poll.start(10);
        theApp.InitInstance();
        poll.stop();
        EXPECT_EQ(boxes, 1);
        EXPECT_FALSE(mainWindowSeen);
        CSettings saved;
        saved.LoadSystemConfig(home.DataFolder() + "system.cfg");
        EXPECT_EQ(saved.GetFlag("forceUpdate"), answer == IDOK ? 0 : 1);
    }
}

// The real program, stopped by a signal: the quit path runs, the files are saved and the run's last
// lines are written, within the bound.
TEST_F(AppObject, SignalRunsTheQuitPath)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        fs::remove_all(home.DataFolder());
        ChildProcess parlo({ParloPath()}, {{"QT_QPA_PLATFORM", "offscreen"}}, outputs.File("parlo.out"));
        // The main window's loop runs once the answer of its first request is logged (the signal is
        // read by that loop; the window's creation may take a while on a busy machine).
        ASSERT_TRUE(WaitFor(
            [&] { return ReadFile(LogPath()).find("taskname=ReportInfoBefore") != std::string::npos; },
            std::chrono::seconds(30)));
        fs::remove(home.DataFolder() + "system.cfg");
        const auto sent = std::chrono::steady_clock::now();
        parlo.Signal(sig);
        EXPECT_EQ(parlo.Wait(std::chrono::seconds(6)), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(3500));
        const std::vector<std::string> lines = LogLines(LogPath());
        EXPECT_GE(IndexOf(lines, kEnd), 0);
        EXPECT_EQ(IndexOf(lines, "QVPhone==>SP_destroy, ret=0"), static_cast<int>(lines.size()) - 1);
        EXPECT_TRUE(fs::exists(home.DataFolder() + "system.cfg"));
    }
}

} // namespace

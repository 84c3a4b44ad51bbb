// Every way the installed client can be told to end, in every state it can be in: SIGTERM and SIGINT
// logged out, while logging in, in a call and with a question open, and an exit() of a library from a
// thread of its own and from the user-interface thread, in a call and with the web pages made. Each ends
// the process within the quit path's 3 s (its watchdog's bound, plus what a busy machine takes to run
// the watchdog and reap the process; one that hangs is killed by the test), through the quit path: the
// log's last line and the data files it saves. And a page process killed while the
// client runs: the client lives, logs it and still answers.
#include "desktop_case.h"
#include "process_family.h"

#include <csignal>

#include "data/local_store.h"

namespace {
using namespace e2e;

enum class State
{
    LoggedOut,
    LoggingIn,
    InCall,
    QuestionOpen,
    PagesMade,
};
// A signal, or an exit() from the preloaded library (on its thread or on the user-interface thread).
struct Way
{
    int signal;
    const char *exitOn; // "thread", "ui" or null
};
struct ExitCase
{
    const char *name;
    State state;
    Way way;
    int code; // the process's exit code
};

const ExitCase kCases[] = {
    {"SigtermLoggedOut", State::LoggedOut, {SIGTERM, nullptr}, 0},
    {"SigintLoggingIn", State::LoggingIn, {SIGINT, nullptr}, 0},
    {"SigtermInCall", State::InCall, {SIGTERM, nullptr}, 0},
    {"SigintQuestionOpen", State::QuestionOpen, {SIGINT, nullptr}, 0},
    {"ExitFromThreadInCall", State::InCall, {0, "thread"}, 7},
    {"ExitOnUiThreadPagesMade", State::PagesMade, {0, "ui"}, 7},
};

void PrintTo(const ExitCase &c, std::ostream *os)
{
    *os << c.name;
}

bool LoggedIn(State s)
{
    return s == State::InCall || s == State::QuestionOpen || s == State::PagesMade;
}

class ExitPaths : public DesktopCase<::testing::TestWithParam<ExitCase>>
{
  protected:
    void SetUp() override { StartDesktop(8, std::string("exit_") + GetParam().name); }
    std::string Data() { return d.Home().DataFolder(); }
    std::string ControlUrl(const std::string &path)
    {
        return "http://" + d.Service().Host() + ":" + std::to_string(d.Service().Port()) + path;
    }
    // The client in `state`; its main window.
    std::string Reach(ChildProcess &client, State state)
    {
        const std::string main = d.WaitMainWindow();
        EXPECT_FALSE(main.empty()) << d.Log();
        EXPECT_TRUE(d.WaitLog("-------begin-------", kSlowLimit));
        if (state == State::LoggedOut)
            return main;
        if (state == State::LoggingIn) {
            // The service answers the log-in only after a long while.
            RunText("curl -s '" + ControlUrl("/__control/mode?set=delay&delay=20000&only=/minisvr") + "'");
            d.TypeLogIn(main, "123456");
            EXPECT_TRUE(XvfbSession::WaitUntil(
                [&] {
                    return RunText("curl -s '" + ControlUrl("/__control/requests") + "'").find("sign-on") !=
                           std::string::npos;
                },
                kSlowLimit));
            return main;
        }
        EXPECT_TRUE(d.LogIn(main)) << d.Log();
        EXPECT_TRUE(d.WaitService("REGISTER"));
        if (state == State::InCall) {
            d.Dial(main, "8801");
            EXPECT_TRUE(d.WaitService("to 8801 answered")) << d.Service().RequestLog();
        } else if (state == State::QuestionOpen) {
            // The close button asks what to do.
            const int width = d.Geometry(main).width;
            d.Click(main, width - 19, 9);
            EXPECT_FALSE(d.WaitNewWindow({main}).empty()) << "the close question shows";
        } else if (state == State::PagesMade) {
            EXPECT_TRUE(d.WaitService("GET /yhhd.htm", kSlowLimit));
            EXPECT_TRUE(
                XvfbSession::WaitUntil([&] { return !PageProcesses(client.Pid()).empty(); }, kSlowLimit));
        }
        return main;
    }
};

TEST_P(ExitPaths, EndsThroughTheQuitPathWithinThreeSeconds)
{
    const ExitCase &c = GetParam();
    std::vector<std::pair<std::string, std::string>> extra;
    const std::string trigger = d.Home().Path() + "/exit_trigger";
    if (c.way.exitOn != nullptr) {
#ifdef PL_EXIT_TRIGGER_LIB
        extra = {{"LD_PRELOAD", PL_EXIT_TRIGGER_LIB}, {"PL_EXIT_TRIGGER", trigger}};
#else
        GTEST_SKIP() << "the exit() library is not built in this build";
#endif
    }
    auto client = d.Launch(extra);
    Reach(*client, c.state);
    ASSERT_FALSE(HasFailure()) << d.Log();
    d.Shot("before");

    const auto asked = fs::file_time_type::clock::now();
    const auto start = std::chrono::steady_clock::now();
    if (c.way.signal != 0) {
        client->Signal(c.way.signal);
    } else {
        std::ofstream(trigger + ".part") << c.way.exitOn << "\n";
        fs::rename(trigger + ".part", trigger);
    }
    const int code = client->Wait(seconds(15));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(code, c.code) << "ended after " << took.count() << " ms (-1: still running)\n" << d.Log();
    EXPECT_LE(took.count(), 3000 + 2000) << "the quit path's 3 s";

    // Through the quit path: its last log line, and the files it saves.
    EXPECT_NE(d.Log().find("-------end-------"), std::string::npos) << d.Log();
    EXPECT_GE(fs::last_write_time(Data() + "system.cfg"), asked) << "the settings are saved";
    if (LoggedIn(c.state)) {
        EXPECT_TRUE(d.LogHas("Logout!")) << "the log-out, which saves the account's files, ran";
    }
    if (c.state == State::InCall) {
        CLocalStore store;
        store.LoadHistory(Data() + "10001/history.dat");
        ASSERT_FALSE(store.History().empty()) << "the call is in the history";
        EXPECT_STREQ(store.History()[0].number, "8801");
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ExitPaths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExitCase> &info) { return info.param.name; });

// A page process killed (SIGKILL) while the client shows its pages: the client lives, says so in its
// log, loads the page once more, and still answers; it then quits from the menu as ever.
class PageProcessKilled : public DesktopCase<>
{
  protected:
    void SetUp() override { StartDesktop(9, "page_killed"); }
};

TEST_F(PageProcessKilled, ClientLivesAndAnswers)
{
    auto client = d.Launch();
    const std::string main = d.WaitMainWindow();
    ASSERT_FALSE(main.empty());
    ASSERT_TRUE(d.LogIn(main)) << d.Log();
    ASSERT_TRUE(d.WaitService("GET /yhhd.htm", kSlowLimit));
    std::vector<pid_t> pages;
    ASSERT_TRUE(
        XvfbSession::WaitUntil([&] { return !(pages = PageProcesses(client->Pid())).empty(); }, kSlowLimit));
    for (pid_t page : pages)
        ::kill(page, SIGKILL);
    ASSERT_TRUE(d.WaitLog("ended (killed")) << d.Log();
    EXPECT_EQ(client->Wait(std::chrono::milliseconds(0)), -1) << "the client lives";
    // The pages come back in page processes of their own.
    EXPECT_TRUE(XvfbSession::WaitUntil(
        [&] {
            const std::vector<pid_t> now = PageProcesses(client->Pid());
            return std::any_of(now.begin(), now.end(), [&](pid_t p) {
                return std::find(pages.begin(), pages.end(), p) == pages.end();
            });
        },
        kSlowLimit));
    d.Shot("pages_again");

    EXPECT_TRUE(d.TabChangesScreen(main, 1)) << "it still answers";
    d.Shot("contacts_tab");
    EXPECT_TRUE(d.MenuCommand(main, {"Up", "Return"},
                              [&] { return client->Wait(std::chrono::milliseconds(0)) >= 0; }));
    EXPECT_EQ(client->Wait(seconds(1)), 0);
}

} // namespace

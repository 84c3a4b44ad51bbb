// The README's run command itself, as a new user runs it: `bash scripts/run.sh` as root, from a shell that
// has only PATH, HOME and DISPLAY, on a display with a window manager. It logs the demo account in, waits
// for the pages made after log-in, proves the window still answers by a tab, calls 8801 from the pad and
// reads in the service's log that RTP went both ways; quitting from the menu ends run.sh, which leaves no
// service and no sound server of its own behind. Once with no sound server (run.sh starts a private
// one), once with the desktop's own (published on the display, as a desktop session does): run.sh then
// starts none and the call uses that one.
#include "desktop_case.h"
#include "process_family.h"

#include <pwd.h>

#include <csignal>
#include <regex>

namespace {
using namespace e2e;

std::string SourceDir()
{
    const char *src = std::getenv("PL_SOURCE_DIR");
    return src != nullptr ? src : ".";
}

bool Alive(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0 &&
           ReadFile("/proc/" + std::to_string(pid) + "/stat").find(") Z ") == std::string::npos;
}

// The processes of a family whose command line holds `text`.
std::vector<pid_t> FamilyWith(pid_t root, const std::string &text)
{
    std::vector<pid_t> found;
    for (pid_t pid : Family(root)) {
        if (CommandLine(pid).find(text) != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

class RunCommand : public DesktopCase<>
{
  protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the run command is tried as root, as the README runs it";
        for (const char *tool : {"pulseaudio", "pactl", "python3"}) {
            if (!ToolExists(tool))
                GTEST_SKIP() << "needs " << tool;
        }
        m_started = true;
        m_qtRuntimeWasThere = fs::exists(QtRuntimeFallback());
        if (const std::string why = d.StartDisplay(); !why.empty())
            GTEST_SKIP() << why;
        // The client's files under the home run.sh is given (no XDG folders in its environment).
        m_data = d.Home().Path() + "/Documents/My Parlo/Parlo/";
    }

    // The folder Qt makes for a process without a runtime folder, as run.sh's client is.
    static std::string QtRuntimeFallback()
    {
        const passwd *user = ::getpwuid(::geteuid());
        return std::string("/tmp/runtime-") + (user != nullptr ? user->pw_name : "root");
    }

    // Where the sound library keeps its folders for a home without a runtime folder: in /tmp, named by a
    // link in the home. They go with the test, and so does Qt's folder when the client made it (removed
    // only when empty: another test's client may still use it).
    void TearDown() override
    {
        if (!m_started)
            return;
        std::error_code ec;
        if (!m_qtRuntimeWasThere)
            fs::remove(QtRuntimeFallback(), ec);
        const fs::path config = d.Home().Path() + "/.config/pulse";
        for (const auto &entry : fs::directory_iterator(config, ec)) {
            if (!entry.is_symlink())
                continue;
            const fs::path target = fs::read_symlink(entry.path(), ec);
            if (target.string().rfind("/tmp/pulse-", 0) == 0)
                fs::remove_all(target, ec);
        }
    }

    // PATH, HOME and DISPLAY: all a new user's shell is given here.
    std::vector<std::string> MinimalEnv()
    {
        const char *path = std::getenv("PATH");
        return {std::string("PATH=") + (path != nullptr ? path : ""), "HOME=" + d.Home().Path(),
                "DISPLAY=" + d.X().Display()};
    }

    std::unique_ptr<ChildProcess> RunScript()
    {
        std::vector<std::string> argv = {"/usr/bin/env", "-i"};
        for (const std::string &e : MinimalEnv())
            argv.push_back(e);
        // run.sh's own switches: this build, a loopback address of the test's own, the service's log in
        // the test's home.
        argv.insert(argv.end(), {"PL_RUN_BUILD=" + BinaryDir(), "PL_RUN_HOST=" + m_host,
                                 "PL_RUN_LOG=" + ServiceLogPath()});
        // A sanitizer build's options travel along.
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char *value = std::getenv(name))
                argv.push_back(std::string(name) + "=" + value);
        }
        argv.insert(argv.end(), {"bash", SourceDir() + "/scripts/run.sh"});
        return std::make_unique<ChildProcess>(argv, std::vector<std::pair<std::string, std::string>>{},
                                              ScriptOutPath());
    }
    std::string ServiceLogPath() { return d.Home().Path() + "/service.log"; }
    std::string ScriptOutPath() { return d.Home().Path() + "/run.out"; }
    std::string ClientLog() const { return ReadFile(m_data + "log/pl.log"); }
    bool WaitIn(const std::string &path, const std::string &text, seconds limit) const
    {
        return XvfbSession::WaitUntil([&] { return ReadFile(path).find(text) != std::string::npos; }, limit);
    }
    std::string Report()
    {
        return "run.sh said:\n" + ReadFile(ScriptOutPath()) + "\nservice:\n" + ReadFile(ServiceLogPath()) +
               "\nclient log:\n" + ClientLog();
    }

    // What run.sh started, read once the client's window shows.
    struct Started
    {
        std::string main; // the client's main window
        std::string said; // run.sh's output until then
        std::vector<pid_t> services, sounds, clients;
    };
    Started Start(ChildProcess &script, bool ownSound)
    {
        Started s;
        s.main = d.WaitMainWindow(seconds(180));
        EXPECT_FALSE(s.main.empty()) << Report();
        s.said = ReadFile(ScriptOutPath());
        EXPECT_NE(s.said.find(ownSound
                                  ? "run.sh: sound: no sound server answered; started a private PulseAudio"
                                  : "run.sh: sound: a sound server answers"),
                  std::string::npos)
            << s.said;
        EXPECT_NE(s.said.find("run.sh: service: started the local service on " + m_host), std::string::npos)
            << s.said;
        s.services = FamilyWith(script.Pid(), "local_service.py");
        s.sounds = FamilyWith(script.Pid(), "pulseaudio");
        s.clients = FamilyWith(script.Pid(), "/parlo/parlo");
        EXPECT_EQ(s.services.size(), 1u) << Report();
        EXPECT_EQ(s.sounds.size(), ownSound ? 1u : 0u);
        EXPECT_EQ(s.clients.size(), 1u) << Report();
        return s;
    }
    // Once run.sh has ended: nothing it started is left, nor its private sound server's folder.
    static void ExpectNothingLeft(const Started &s)
    {
        for (pid_t pid : s.services)
            EXPECT_FALSE(Alive(pid)) << "the local service " << pid << " is left behind";
        for (pid_t pid : s.sounds)
            EXPECT_FALSE(Alive(pid)) << "run.sh's sound server " << pid << " is left behind";
        for (pid_t pid : s.clients)
            EXPECT_FALSE(Alive(pid)) << "the client " << pid << " is left behind";
        std::smatch folder;
        if (std::regex_search(s.said, folder, std::regex("at unix:(\\S+)/native"))) {
            EXPECT_FALSE(fs::exists(folder[1].str())) << folder[1];
        }
    }

    // The whole road, from the start of run.sh to its end; `ownSound`: run.sh is to start a sound server.
    void Road(bool ownSound)
    {
        auto script = RunScript();
        const Started started = Start(*script, ownSound);
        ASSERT_FALSE(HasFailure());
        const std::string &main = started.main;
        const std::string &said = started.said;
        const std::vector<pid_t> &clients = started.clients;
        d.Shot("login_pane");

        d.TypeLogIn(main, "123456");
        ASSERT_TRUE(WaitIn(m_data + "log/pl.log", "taskname=GetUserInfo", kSlowLimit)) << Report();
        // The pages after log-in: the advert page asked of the service and drawn by a page process.
        ASSERT_TRUE(WaitIn(ServiceLogPath(), "GET /yhhd.htm", kSlowLimit)) << Report();
        ASSERT_TRUE(XvfbSession::WaitUntil([&] { return !PageProcesses(clients[0]).empty(); }, kSlowLimit))
            << Report();
        EXPECT_NE(ClientLog().find("web view: running as root"), std::string::npos)
            << "the sandbox choice is logged";
        d.Shot("main_pane");

        EXPECT_TRUE(d.TabChangesScreen(main, 1)) << "the window still answers";
        d.Shot("contacts_tab");

        d.Dial(main, "8801");
        ASSERT_TRUE(WaitIn(ServiceLogPath(), "to 8801 answered", kStepLimit)) << Report();
        d.Shot("call_8801", false);
        // The call's sound goes through the sound server run.sh chose: the client is one of its clients.
        std::smatch own;
        const std::string server =
            ownSound && std::regex_search(said, own, std::regex("at (unix:\\S+/native)")) ? own[1].str()
                                                                                          : m_desktopServer;
        ASSERT_FALSE(server.empty()) << said;
        EXPECT_TRUE(XvfbSession::WaitUntil(
            [&] {
                return RunText("pactl -s '" + server + "' list clients 2>/dev/null")
                           .find("application.process.id = \"" + std::to_string(clients[0]) + "\"") !=
                       std::string::npos;
            },
            kStepLimit))
            << RunText("pactl -s '" + server + "' list clients 2>&1");
        // Let the voice flow both ways a little before the hang-up.
        std::this_thread::sleep_for(seconds(2));
        d.KeyIn(main, "Escape");
        ASSERT_TRUE(WaitIn(ServiceLogPath(), "to 8801 ended", kStepLimit)) << Report();
        std::smatch rtp;
        const std::string log = ReadFile(ServiceLogPath());
        ASSERT_TRUE(
            std::regex_search(log, rtp, std::regex("to 8801 ended: .*\\(RTP in (\\d+), out (\\d+)\\)")))
            << log;
        EXPECT_GT(std::stoi(rtp[1]), 0) << "RTP from the client: " << rtp[0];
        EXPECT_GT(std::stoi(rtp[2]), 0) << "RTP to the client: " << rtp[0];

        // "退出程序", the main menu's last command, ends the client and with it run.sh.
        EXPECT_TRUE(d.MenuCommand(main, {"Up", "Return"}, [&] {
            return script->Wait(std::chrono::milliseconds(0)) >= 0;
        })) << Report();
        EXPECT_EQ(script->Wait(kStepLimit), 0) << Report();
        ExpectNothingLeft(started);
        d.Shot("after_quit");
    }

    std::string m_desktopServer; // the desktop's own sound server, when the test started one
    std::string m_host = OwnLoopback(7);
    std::string m_data;
    bool m_started = false;
    bool m_qtRuntimeWasThere = false;
};

TEST_F(RunCommand, NoSoundServerStartsItsOwnAndLeavesNothingBehind)
{
    d.NameShots("run_own_sound");
    Road(true);
}

// Told to end (as a terminal's Ctrl+C or a kill does), run.sh ends the client through its quit path and
// everything else it started.
TEST_F(RunCommand, SignalsEndTheClientAndWhatRunShStarted)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const std::size_t logFrom = ClientLog().size();
        auto script = RunScript();
        const Started started = Start(*script, true);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(XvfbSession::WaitUntil(
            [&] { return ClientLog().find("-------begin-------", logFrom) != std::string::npos; },
            kSlowLimit));
        script->Signal(sig);
        EXPECT_EQ(script->Wait(kStepLimit), 128 + sig) << Report();
        ExpectNothingLeft(started);
        EXPECT_NE(ClientLog().find("-------end-------", logFrom), std::string::npos)
            << "the client's quit path ran";
    }
}

TEST_F(RunCommand, DesktopSoundServerIsUsed)
{
    d.NameShots("run_desktop_sound");
    // The desktop's sound server, started as a session with the same three variables starts it, and
    // published on the display.
    ChildProcess pulse({"/usr/bin/env", "-i", MinimalEnv()[0], MinimalEnv()[1], MinimalEnv()[2], "pulseaudio",
                        "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
                        "--load=module-native-protocol-unix",
                        "--load=module-null-sink sink_name=nullsink rate=16000 channels=1",
                        "--load=module-null-source source_name=nullsrc rate=16000 channels=1",
                        "--load=module-x11-publish display=" + d.X().Display(), "--log-target=stderr",
                        "--log-level=error"},
                       {}, d.Home().Path() + "/pulse.out");
    std::smatch server;
    std::string info;
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] {
            info = RunText("/usr/bin/env -i '" + MinimalEnv()[0] + "' '" + MinimalEnv()[1] + "' '" +
                           MinimalEnv()[2] + "' pactl info 2>/dev/null");
            return std::regex_search(info, server, std::regex("Server String: (\\S+)"));
        },
        kStepLimit))
        << ReadFile(d.Home().Path() + "/pulse.out");
    m_desktopServer = server[1].str();
    if (m_desktopServer.rfind("/", 0) == 0)
        m_desktopServer = "unix:" + m_desktopServer;
    Road(false);
    EXPECT_EQ(pulse.Wait(std::chrono::milliseconds(0)), -1) << "the desktop's sound server still runs";
}

} // namespace

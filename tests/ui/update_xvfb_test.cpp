// The client program under Xvfb, as a person uses it: a start with the forced update set shows the
// update dialog, which the bundled local service answers with the demo update (signed with the demo key).
// "下载" fetches both programs, "确定" hands over to the updater, which waits for the program to end,
// replaces the program's file (a copy in a temporary folder) and starts the new version. Screenshots of
// the dialog's states go to test-output/xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "data/settings.h"
#include "service/local_service_peer.h"
#include "temp_home.h"
#include "updater/update_run.h"

extern char **environ;

namespace {
bool Wait(const std::function<bool()> &condition, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a program with the test's environment less `drop`; its pid, 0 when it cannot start.
pid_t Start(const std::vector<std::string> &args, const std::vector<std::string> &drop = {},
            posix_spawn_file_actions_t *files = nullptr)
{
    std::vector<char *> env;
    for (char **e = environ; *e != nullptr; ++e) {
        bool keep = true;
        for (const std::string &d : drop)
            keep = keep && std::string(*e).rfind(d + "=", 0) != 0;
        if (keep)
            env.push_back(*e);
    }
    env.push_back(nullptr);
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[0], files, nullptr, argv.data(), env.data()) == 0 ? pid : 0;
}

// The output of a command (no shell).
std::string Output(const std::vector<std::string> &args)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addclose(&files, out[0]);
    pid_t pid = Start(args, {}, &files);
    posix_spawn_file_actions_destroy(&files);
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return text;
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (!Wait([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 5000)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool Installed(const char *program)
{
    for (const char *dir : {"/usr/bin/", "/usr/local/bin/"}) {
        if (access((std::string(dir) + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}
} // namespace

class UpdateXvfb : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "xdotool", "openbox", "import"}) {
            if (!Installed(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
        // Xvfb picks a free display and tells its number.
        int fd[2];
        ASSERT_EQ(pipe(fd), 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, fd[1], 3);
        m_xvfb =
            Start({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}, &files);
        posix_spawn_file_actions_destroy(&files);
        close(fd[1]);
        std::string number;
        char c = 0;
        while (read(fd[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fd[0]);
        ASSERT_FALSE(number.empty());
        setenv("DISPLAY", (":" + number).c_str(), 1);
        m_wm = Start({"openbox"});
        m_shots = std::string(PL_TEST_BINARY_DIR) + "/test-output/xvfb/";
        std::filesystem::create_directories(m_shots);
    }
    void TearDown() override
    {
        Stop(m_wm);
        Stop(m_xvfb);
        unsetenv("DISPLAY");
    }
    std::string Window(const char *title)
    {
        std::string ids = Output({"xdotool", "search", "--onlyvisible", "--name", title});
        return ids.substr(0, ids.find('\n'));
    }
    void Shot(const std::string &name) { Output({"import", "-window", "root", m_shots + name + ".png"}); }
    void ClickAt(const std::string &window, int x, int y)
    {
        Output(
            {"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }

    TempHome m_home;
    pid_t m_xvfb = 0;
    pid_t m_wm = 0;
    std::string m_shots;
};

TEST_F(UpdateXvfb, ForcedStartDownloadsTheDemoUpdateAndTheUpdaterReplacesTheProgram)
{
    const std::string demo = PL_DEMO_UPDATES_DIR;
    const std::string newClient = ReadAll(demo + "/" PL_DEMO_CLIENT_FILE);
    ASSERT_FALSE(newClient.empty());

    // The bundled local service offers the demo update, as the run command does.
    LocalServicePeer peer({"--updates", demo});
    const int port = peer.Port();
    ASSERT_GT(port, 0);
    setenv("PL_MINISVR_HOST", "127.0.0.1", 1);
    setenv("PL_MINISVR_PORT", std::to_string(port).c_str(), 1);
    setenv("PL_WEB_HOST", "127.0.0.1", 1);
    setenv("PL_WEB_PORT", std::to_string(port).c_str(), 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1); // tests run as root

    // The program, installed in a folder of the user's, starts with the forced update set.
    const std::string folder = m_home.Path() + "/应用 目录/";
    std::filesystem::create_directories(folder);
    const std::string program = folder + "parlo";
    std::filesystem::copy_file(PL_CLIENT_PROGRAM, program);
    const std::string oldClient = ReadAll(program);
    {
        CSettings settings;
        settings.LoadSystemConfig(m_home.DataFolder() + "system.cfg");
        settings.SetFlag(1, "forceUpdate");
        ASSERT_EQ(settings.SaveSystemConfig(), 0);
    }
    const std::string log = m_home.DataFolder() + "log/pl.log";
    auto logHas = [&](const std::string &text) { return ReadAll(log).find(text) != std::string::npos; };
    // The check and the new version's download answer late, so that their states can be seen.
    peer.Control("mode?set=delay&delay=2500&only=/minisvr/service/miniclt.action");
    pid_t client = Start({program}, {"QT_QPA_PLATFORM"});
    ASSERT_GT(client, 0);

    std::string dialog;
    ASSERT_TRUE(Wait([&] { return !(dialog = Window("软件升级")).empty(); }, 30000)) << ReadAll(log);
    Shot("update-1-checking");
    ASSERT_TRUE(Wait([&] { return logHas("CDlgUpdate state=3"); }, 30000)) << ReadAll(log);
    Shot("update-3-offer");
    peer.Control("mode?set=delay&delay=2500&only=/minisvr/upload/client/");
    ClickAt(dialog, 160 + 29, 214 + 11); // "下载"
    const std::size_t updaterSize = std::filesystem::file_size(demo + "/QVTelUpdate.exe");
    const std::string updaterFile = m_home.DataFolder() + "QVTelUpdate.exe";
    EXPECT_TRUE(Wait(
        [&] {
            std::error_code ec;
            return logHas("CDlgUpdate state=4") && std::filesystem::file_size(updaterFile, ec) == updaterSize;
        },
        30000));
    Shot("update-4-downloading");
    ASSERT_TRUE(Wait([&] { return logHas("CDlgUpdate state=6") || logHas("CDlgUpdate state=5"); }, 60000));
    ASSERT_TRUE(logHas("CDlgUpdate state=6")) << ReadAll(log);
    Shot("update-6-done");
    ClickAt(dialog, 230 + 29, 214 + 11); // "确定"

    // The old program ends; the updater replaces its file and starts the new version.
    EXPECT_TRUE(Wait([&] { return waitpid(client, nullptr, WNOHANG) == client; }, 30000));
    ASSERT_TRUE(Wait([&] { return ReadAll(program) == newClient; }, 60000))
        << ReadAll(m_home.DataFolder() + "log/updater.log");
    EXPECT_NE(ReadAll(m_home.DataFolder() + "log/updater.log").find("replaced and started"),
              std::string::npos);
    EXPECT_NE(ReadAll(program), oldClient);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(program.c_str(), resolved), nullptr);
    pid_t started = 0;
    EXPECT_TRUE(Wait([&] { return (started = FindProcessOf(resolved)) != 0; }, 20000))
        << "the new version runs";
    // Its forced update was cleared by the one that handed over: it shows the main window.
    EXPECT_TRUE(Wait([&] { return !Window("帕洛网络电话").empty(); }, 30000)) << ReadAll(log);
    Shot("update-after-restart");
    if (started != 0) {
        kill(started, SIGTERM);
        Wait([&] { return FindProcessOf(resolved) == 0; }, 10000);
    }
}

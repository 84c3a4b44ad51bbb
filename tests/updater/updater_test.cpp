// The updater: its parameter text, the verified and atomic replacement of the program, the bounded wait
// for the old program to end, and the program itself with its log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

#include "../data/temp_home.h"
#include "service/half_files.h"
#include "service/signature.h"
#include "updater/update_params.h"
#include "updater/update_run.h"

extern char **environ;

namespace {
bool WaitFor(const std::function<bool()> &condition, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

pid_t Spawn(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

int WaitExit(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The raw wait status of the process.
int WaitStatus(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

// The files of a folder by name.
std::vector<std::string> FilesIn(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST(UpdateParams, TableOfTexts)
{
    struct Case
    {
        const char *what;
        std::string text;
        bool ok;
        const char *src, *dst;
    } cases[] = {
        {"client's form, spaces and Chinese",
         "<info><src>/home/u/My Parlo/Parlo/temp/QVTelUpdate.exe</src><dst>/opt/帕洛 电话/parlo</dst>"
         "<processname>parlo</processname></info>",
         true, "/home/u/My Parlo/Parlo/temp/QVTelUpdate.exe", "/opt/帕洛 电话/parlo"},
        {"unescaped & and < in paths",
         "<info><src>/a/x&y<z</src><dst>/b/p&amp;q</dst><processname>p&amp;q</processname></info>", true,
         "/a/x&y<z", "/b/p&amp;q"},
        {"another well-formed XML form",
         "<?xml "
         "version=\"1.0\"?>\n<info>\n<src>/a/n&amp;v</src><dst>/b/parlo</dst><processname>parlo</"
         "processname></info>",
         true, "/a/n&v", "/b/parlo"},
        {"relative source", "<info><src>new</src><dst>/b/parlo</dst><processname>parlo</processname></info>",
         false, "", ""},
        {"relative target", "<info><src>/a/new</src><dst>parlo</dst><processname>parlo</processname></info>",
         false, "", ""},
        {"name not the target's",
         "<info><src>/a/new</src><dst>/b/parlo</dst><processname>bash</processname></info>", false, "", ""},
        {"line break in a path",
         "<info><src>/a/n\new</src><dst>/b/parlo</dst><processname>parlo</processname></info>", false, "",
         ""},
        {"same file twice",
         "<info><src>/b/parlo</src><dst>/b/parlo</dst><processname>parlo</processname></info>", false, "",
         ""},
        {"folder as target", "<info><src>/a/new</src><dst>/b/</dst><processname></processname></info>", false,
         "", ""},
        {"missing element", "<info><src>/a/new</src><dst>/b/parlo</dst></info>", false, "", ""},
        {"tags twice", "<info><src>/a</src><dst>/b</src><dst>/c/p</dst><processname>p</processname></info>",
         false, "", ""},
        {"not the document", "; rm -rf /", false, "", ""},
        {"empty", "", false, "", ""},
    };
    for (const Case &c : cases) {
        UpdateParams p;
        std::string why;
        EXPECT_EQ(ParseUpdateParams(c.text, p, why), c.ok) << c.what << ": " << why;
        if (c.ok) {
            EXPECT_EQ(p.src, c.src) << c.what;
            EXPECT_EQ(p.dst, c.dst) << c.what;
        }
    }
}

class Updater : public TempHome
{
  protected:
    void SetUp() override
    {
        TempHome::SetUp();
        ASSERT_TRUE(MakeSigningKey(m_priv, m_pub));
        m_folder = m_root + "/安装 目录/";
        std::filesystem::create_directories(m_folder);
        m_dst = m_folder + "parlo";
        m_src = m_root + "/new version.exe";
        m_marker = m_root + "/started.txt";
        setenv("PL_UPDATE_PROBE_FILE", m_marker.c_str(), 1);
        m_probe = ReadAll(PL_UPDATE_PROBE);
        ASSERT_FALSE(m_probe.empty());
        m_old = m_probe + "old build";
        WriteAll(m_dst, m_old);
        chmod(m_dst.c_str(), 0750);
        std::string signedNew;
        ASSERT_EQ(SignData(m_probe + "new build", m_priv, signedNew), SIGNATURE_OK);
        m_new = signedNew;
    }
    void TearDown() override
    {
        unsetenv("PL_UPDATE_PROBE_FILE");
        TempHome::TearDown();
    }
    UpdateParams Params() const { return {m_src, m_dst, "parlo"}; }
    UpdateOptions Options(int waitMs = 10000) const { return {m_pub, waitMs, {}}; }
    std::string ParamText() const
    {
        return "<info><src>" + m_src + "</src><dst>" + m_dst +
               "</dst><processname>parlo</processname></info>";
    }
    std::string UpdaterLog() const { return ReadAll(m_docs + "My Parlo/Parlo/log/updater.log"); }

    std::string m_priv, m_pub, m_folder, m_dst, m_src, m_marker, m_probe, m_old, m_new;
};

TEST_F(Updater, ReplacesTheProgramKeepingItsModeAndStartsIt)
{
    WriteAll(m_src, m_new);
    std::string why;
    ASSERT_EQ(RunUpdate(Params(), Options(), why), 0) << why;
    EXPECT_EQ(ReadAll(m_dst), m_new) << "the signed file as it is: it still runs";
    EXPECT_EQ(Mode(m_dst) & 07777, 0750u);
    EXPECT_FALSE(Exists(m_src));
    ASSERT_TRUE(WaitFor([&] { return ReadAll(m_marker).find("started " + m_dst) != std::string::npos; }));
    // Nothing is left beside the program.
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(m_folder)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(Updater, RefusedNewVersionLeavesTheOldProgram)
{
    std::string otherPriv, otherPub, byOther;
    ASSERT_TRUE(MakeSigningKey(otherPriv, otherPub));
    ASSERT_EQ(SignData(m_probe + "new build", otherPriv, byOther), SIGNATURE_OK);
    std::string flipped = m_new;
    flipped[50] ^= 1;
    for (const std::string &bad :
         {m_probe + "unsigned", byOther, flipped, m_new.substr(0, m_new.size() - 3)}) {
        WriteAll(m_src, bad);
        std::string why;
        EXPECT_EQ(RunUpdate(Params(), Options(), why), -2) << why;
        EXPECT_EQ(ReadAll(m_dst), m_old);
        EXPECT_FALSE(Exists(m_src)) << "a refused file is deleted";
    }
    std::string why;
    EXPECT_EQ(RunUpdate(Params(), Options(), why), -1) << "no new version at all";
    EXPECT_FALSE(Exists(m_marker)) << "nothing was started";
}

TEST_F(Updater, ProgramThatCannotBeReplacedIsStartedAgain)
{
    // A name so long that no file can be made beside it stands for a folder the updater may not write.
    const std::string dst = m_folder + std::string(248, 'p');
    std::filesystem::rename(m_dst, dst);
    WriteAll(m_src, m_new);
    std::string why;
    EXPECT_EQ(RunUpdate({m_src, dst, "parlo"}, Options(), why), -5) << why;
    EXPECT_NE(why.find("the old program started again"), std::string::npos) << why;
    EXPECT_EQ(ReadAll(dst), m_old);
    EXPECT_TRUE(WaitFor([&] { return ReadAll(m_marker).find("started " + dst) != std::string::npos; }))
        << "the user is not left without the client";
}

TEST_F(Updater, WaitsForTheOldProgramToEndWithinItsBound)
{
    WriteAll(m_src, m_new);
    std::string release = m_root + "/release";
    pid_t old = Spawn({m_dst, "hold", release});
    ASSERT_GT(old, 0);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(m_dst.c_str(), resolved), nullptr);
    ASSERT_TRUE(WaitFor([&] { return FindProcessOf(resolved) == old; }));

    // Still running after the bound: nothing is replaced.
    std::string why;
    EXPECT_EQ(RunUpdate(Params(), Options(300), why), -4);
    EXPECT_EQ(ReadAll(m_dst), m_old);
    EXPECT_TRUE(Exists(m_src));

    auto result = std::async(std::launch::async, [&] {
        std::string w;
        return RunUpdate(Params(), Options(20000), w);
    });
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(ReadAll(m_dst), m_old);
    WriteAll(release, "go");
    EXPECT_EQ(WaitExit(old), 0);
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(ReadAll(m_dst), m_new);
}

TEST_F(Updater, ProgramLogsEachOutcomeInTheClientsLogFolder)
{
    setenv("PL_TEST_UPDATE_PUBKEY", m_pub.c_str(), 1);
    WriteAll(m_src, m_probe + "unsigned");
    EXPECT_EQ(WaitExit(Spawn({PL_UPDATER_UNDER_TEST, ParamText()})), 4);
    EXPECT_NE(UpdaterLog().find("old program kept: new version refused (no signature)"), std::string::npos)
        << UpdaterLog();
    EXPECT_EQ(ReadAll(m_dst), m_old);

    EXPECT_EQ(WaitExit(Spawn({PL_UPDATER_UNDER_TEST, "<info>garbage"})), 3);
    EXPECT_NE(UpdaterLog().find("parameter text not understood"), std::string::npos);

    WriteAll(m_src, m_new);
    EXPECT_EQ(WaitExit(Spawn({PL_UPDATER_UNDER_TEST, ParamText()})), 0) << UpdaterLog();
    EXPECT_EQ(ReadAll(m_dst), m_new);
    EXPECT_TRUE(WaitFor([&] { return Exists(m_marker); }));
    unsetenv("PL_TEST_UPDATE_PUBKEY");
}

// The updater killed (SIGKILL) at each step of its run: the program is always whole and runs, the old one
// up to the rename and the new one from it; the half file a kill left is gone after the next client start,
// and an update run again from there completes.
TEST_F(Updater, KilledAtEachStepLeavesARunnableProgram)
{
    struct Case
    {
        UpdateStep step;
        bool replaced;
    } cases[] = {
        {UpdateStep::Verified, false},        {UpdateStep::OldProgramEnded, false},
        {UpdateStep::HalfFileCreated, false}, {UpdateStep::HalfFileHalfDone, false},
        {UpdateStep::HalfFileWritten, false}, {UpdateStep::HalfFileSynced, false},
        {UpdateStep::Replaced, true},         {UpdateStep::SourceRemoved, true},
    };
    setenv("PL_TEST_UPDATE_PUBKEY", m_pub.c_str(), 1);
    for (const Case &c : cases) {
        const int step = static_cast<int>(c.step);
        SCOPED_TRACE("killed at step " + std::to_string(step));
        // Put in place by a rename: the new version the last round's updater started may still be
        // running from the program's file, which can then not be written over (ETXTBSY).
        WriteAll(m_dst + ".put", m_old);
        chmod((m_dst + ".put").c_str(), 0750);
        ASSERT_EQ(std::rename((m_dst + ".put").c_str(), m_dst.c_str()), 0);
        WriteAll(m_src, m_new);
        std::remove(m_marker.c_str());
        setenv("PL_TEST_UPDATE_KILL_AT", std::to_string(step).c_str(), 1);
        const int status = WaitStatus(Spawn({PL_UPDATER_UNDER_TEST, ParamText()}));
        unsetenv("PL_TEST_UPDATE_KILL_AT");
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was reached: " << status;

        EXPECT_EQ(ReadAll(m_dst), c.replaced ? m_new : m_old) << "whole, never a part of either";
        EXPECT_EQ(Mode(m_dst) & 07777, 0750u);
        EXPECT_EQ(WaitExit(Spawn({m_dst})), 0) << "the program runs";
        EXPECT_NE(ReadAll(m_marker).find("started " + m_dst), std::string::npos);

        // The next start of the client removes what the kill left beside the program.
        RemoveHalfFiles(m_folder, "parlo");
        EXPECT_EQ(FilesIn(m_folder), std::vector<std::string>{"parlo"});
        if (Exists(m_src)) {
            // A half file left by this kill is removed by the updater itself too, before it writes.
            if (!c.replaced)
                WriteAll(m_folder + ReplacementPrefix("parlo") + "Stale1", "half");
            EXPECT_EQ(WaitExit(Spawn({PL_UPDATER_UNDER_TEST, ParamText()})), 0) << UpdaterLog();
            EXPECT_EQ(ReadAll(m_dst), m_new);
            EXPECT_EQ(FilesIn(m_folder), std::vector<std::string>{"parlo"});
        }
    }
    unsetenv("PL_TEST_UPDATE_PUBKEY");
}

// A disk that fills up while the new version is written (a file-size limit stands for it: a write beyond
// it fails as on a full disk): the old program stays whole, no half file is left, the old program is
// started again and the reason logged.
TEST_F(Updater, FullDiskWhileWritingKeepsTheOldProgram)
{
    setenv("PL_TEST_UPDATE_PUBKEY", m_pub.c_str(), 1);
    WriteAll(m_src, m_new);
    const std::string text = ParamText();
    const rlim_t limit = m_new.size() / 2;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        signal(SIGXFSZ, SIG_IGN);
        rlimit small = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &small);
        char *argv[] = {const_cast<char *>(PL_UPDATER_UNDER_TEST), const_cast<char *>(text.c_str()), nullptr};
        execve(argv[0], argv, environ);
        _exit(127);
    }
    EXPECT_EQ(WaitExit(pid), 4);
    unsetenv("PL_TEST_UPDATE_PUBKEY");
    EXPECT_EQ(ReadAll(m_dst), m_old);
    EXPECT_EQ(FilesIn(m_folder), std::vector<std::string>{"parlo"});
    EXPECT_NE(UpdaterLog().find(
                  "cannot put the new version in place: File too large; the old program started again"),
              std::string::npos)
        << UpdaterLog();
    EXPECT_TRUE(WaitFor([&] { return ReadAll(m_marker).find("started " + m_dst) != std::string::npos; }));
}

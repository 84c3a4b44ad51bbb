#include <condition_variable>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

#include "fake_sink.h"
#include "local_service_peer.h"
#include "scripted_server.h"
#include "data/folders.h"
#include "service/downloader.h"
#include "service/half_files.h"
#include "service/service_threads.h"
#include "support/file_text.h"

namespace {
std::string Pattern(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    return s;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The local service with two files of its own.
std::vector<std::string> PeerArgs(const std::string &dir)
{
    std::string table = dir + "/table.json";
    std::ofstream(table) << R"({"files": {"/f/a.bin": {"size": 5000}, "/f/b.bin": {"size": 3000}}})";
    return {"--accounts", table};
}

struct DownloaderTest : ::testing::Test
{
    ServiceTestEnv env;
    LocalServicePeer peer{PeerArgs(env.Dir())};

    DownloadTask Task(const std::string &file, const std::string &target, NotifyTarget window = 5)
    {
        DownloadTask t;
        t.notify = window;
        t.name = file;
        t.url = peer.Base() + file;
        t.path = env.Documents() + target;
        return t;
    }
    void TearDown() override
    {
        EXPECT_TRUE(WaitUntil([] { return DownloadThreadsAlive() == 0; }, 20000));
    }

    // The final notices (lParam 1 or 2) in order.
    std::vector<Notice> Finals()
    {
        std::vector<Notice> out;
        for (auto &e : env.sink->Entries())
            if (e.notice.msg == WM_DOWNLOAD_PROGRESS && e.notice.lParam != 0)
                out.push_back(e.notice);
        return out;
    }
};
} // namespace

TEST_F(DownloaderTest, TwoTasksOneAfterTheOtherIntoNewFolders)
{
    ASSERT_GT(peer.Port(), 0);
    CDownloader d;
    d.Add(Task("/f/a.bin", "x/y/a.bin"));
    d.Add(Task("/f/b.bin", "b.bin", 6));
    d.Run();
    d.Run(); // one thread only
    ASSERT_TRUE(env.sink->WaitFor(
        [](const FakeSink::Entry &e) { return e.notice.task.name == "/f/b.bin" && e.notice.lParam != 0; }));
    auto all = env.sink->Entries();
    // Every notice of a comes before the first of b; a ends verified before b starts.
    std::size_t firstB = 0;
    while (firstB < all.size() && all[firstB].notice.task.name == "/f/a.bin")
        ++firstB;
    ASSERT_GT(firstB, 1u);
    EXPECT_EQ(all[firstB - 1].notice.lParam, 1);
    int last = 0;
    for (std::size_t i = 0; i < firstB; ++i) {
        const Notice &n = all[i].notice;
        EXPECT_EQ(all[i].target, 5u);
        EXPECT_EQ(n.run, d.Number());
        EXPECT_EQ(n.task.total, 5000);
        EXPECT_LE(n.task.received - last, 1024);
        EXPECT_GE(n.task.received, last);
        last = n.task.received;
    }
    for (std::size_t i = firstB; i < all.size(); ++i) {
        EXPECT_EQ(all[i].notice.task.name, "/f/b.bin");
        EXPECT_EQ(all[i].target, 6u);
    }
    EXPECT_EQ(all.back().notice.lParam, 1);
    EXPECT_EQ(all.back().notice.task.state, 1);
    EXPECT_EQ(all.back().notice.task.received, 3000);
    EXPECT_EQ(ReadFile(env.Documents() + "x/y/a.bin"), Pattern(5000));
    EXPECT_EQ(ReadFile(env.Documents() + "b.bin"), Pattern(3000));
    EXPECT_TRUE(WaitUntil([&] { return !d.Running(); }));
}

TEST_F(DownloaderTest, FailedTransfersLeaveNoFile)
{
    ASSERT_GT(peer.Port(), 0);
    const char *modes[] = {"no-length", "short-body", "long-body", "not-found"};
    for (const char *mode : modes) {
        peer.SetMode(mode);
        env.sink->Clear();
        CDownloader d;
        d.Add(Task("/f/a.bin", "fail.bin"));
        d.Run();
        ASSERT_TRUE(env.sink->WaitCount(1)) << mode;
        ASSERT_TRUE(WaitUntil([&] { return !Finals().empty(); })) << mode;
        EXPECT_EQ(Finals()[0].lParam, 2) << mode;
        EXPECT_EQ(Finals()[0].task.state, 2) << mode;
        EXPECT_TRUE(WaitUntil([&] { return !d.Running(); })) << mode;
        EXPECT_FALSE(Exists(env.Documents() + "fail.bin")) << mode;
        EXPECT_FALSE(Exists(env.Documents() + "fail.bin.part")) << mode;
    }
}

// A disk that fills up while a file arrives: the download fails, leaves no half file, and the file that
// was there before stays whole. The limit on file size stands for the full disk: writes beyond it fail
// (EFBIG) as they would with ENOSPC.
TEST_F(DownloaderTest, FullDiskFailsAndKeepsThePreviousFile)
{
    ASSERT_GT(peer.Port(), 0);
    const std::string target = env.Documents() + "full/a.bin";
    DownloadTask task = Task("/f/a.bin", "full/a.bin");
    MakeDirectories(task.path);
    std::ofstream(target, std::ios::binary) << "previous";

    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 2000; // of the 5000 bytes
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CDownloader d;
    d.Add(task);
    d.Run();
    const bool ended = WaitUntil([&] { return !Finals().empty(); }, 20000);
    EXPECT_TRUE(WaitUntil([&] { return !d.Running(); }));
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &before, nullptr);

    ASSERT_TRUE(ended);
    EXPECT_EQ(Finals()[0].lParam, 2);
    EXPECT_EQ(Finals()[0].task.state, 2);
    EXPECT_EQ(ReadFile(target), "previous");
    EXPECT_FALSE(Exists(target + ".part"));
    EXPECT_NE(env.MainLog().find("download /f/a.bin: cannot write"), std::string::npos) << env.MainLog();
}

namespace {

// An object of the download thread's own whose destructor, run after the thread's function has
// returned, waits until the test lets it end: a thread-local object such as the text converters of the
// folder routines, slow to go.
struct Lingering
{
    std::mutex lock;
    std::condition_variable changed;
    bool going = false;
    bool gone = false;
    bool release = false;
};
Lingering g_lingering;

struct LingeringObject
{
    ~LingeringObject()
    {
        std::unique_lock<std::mutex> lk(g_lingering.lock);
        g_lingering.going = true;
        g_lingering.changed.notify_all();
        // Bounded, so that a test that fails before its release still ends.
        g_lingering.changed.wait_for(lk, std::chrono::seconds(30), [] { return g_lingering.release; });
        g_lingering.gone = true;
    }
};

// Gives the thread that posts a final notice a LingeringObject.
class LingeringSink : public FakeSink
{
  public:
    void Post(NotifyTarget target, Notice notice) override
    {
        if (notice.lParam != 0) {
            thread_local LingeringObject object;
            (void)object;
        }
        FakeSink::Post(target, std::move(notice));
    }
};

} // namespace

// The count of download threads falls only once a thread has ended completely: a check that waits for
// it (the leak check of a fuzz session, the end of a test) never finds a thread-local object alive.
TEST_F(DownloaderTest, AThreadCountsUntilItsThreadLocalObjectsAreGone)
{
    ASSERT_GT(peer.Port(), 0);
    auto sink = std::make_shared<LingeringSink>();
    SetNotifySink(sink);
    CDownloader d;
    d.Add(Task("/f/a.bin", "lingering.bin"));
    d.Run();
    bool going;
    {
        std::unique_lock<std::mutex> lk(g_lingering.lock);
        going = g_lingering.changed.wait_for(lk, std::chrono::seconds(20), [] { return g_lingering.going; });
    }
    EXPECT_TRUE(going);
    EXPECT_FALSE(d.Running()); // the thread's function has returned
    EXPECT_EQ(DownloadThreadsAlive(), 1);
    {
        std::lock_guard<std::mutex> lk(g_lingering.lock);
        g_lingering.release = true;
        g_lingering.changed.notify_all();
    }
    EXPECT_TRUE(WaitUntil([] { return DownloadThreadsAlive() == 0; }, 20000));
    {
        std::lock_guard<std::mutex> lk(g_lingering.lock);
        EXPECT_TRUE(g_lingering.gone);
    }
    SetNotifySink(env.sink);
    EXPECT_EQ(ReadFile(env.Documents() + "lingering.bin"), Pattern(5000));
}

// What a killed download or update left is removed at the next start, and only that.
TEST(HalfFiles, StaleOnesAreRemovedAtStart)
{
    ServiceTestEnv env;
    const std::string folder = env.Dir() + "/half/";
    MakeDirectories(folder);
    // Beside the program: only the updater's own half file; a "*.part" there (a browser's download in a
    // shared folder) is not the client's.
    const char *removed[] = {".parlo.new-Ab12Cd"};
    const char *kept[] = {"QVTelUpdate.exe",     "parlo", ".other.new-Ab12Cd", "part", "contact.dat",
                          "QVTelUpdate.exe.part"};
    for (const char *name : removed)
        std::ofstream(folder + name) << "half";
    for (const char *name : kept)
        std::ofstream(folder + name) << "whole";
    mkdir((folder + "folder.part").c_str(), 0700);
    EXPECT_EQ(RemoveHalfFiles(folder, "parlo"), 1);
    for (const char *name : removed)
        EXPECT_FALSE(Exists(folder + name)) << name;
    for (const char *name : kept)
        EXPECT_EQ(ReadFile(folder + name), "whole") << name;
    EXPECT_TRUE(Exists(folder + "folder.part")) << "a folder is not a half file";
    rmdir((folder + "folder.part").c_str());

    // The client's own start: its data and temp folders.
    const std::string data = env.Documents() + "My Parlo/Parlo/";
    MakeDirectories(data + "temp/");
    std::ofstream(data + "QVTelUpdate.exe.part") << "half";
    std::ofstream(data + "temp/QVTelUpdate.exe.part") << "half";
    RemoveStaleUpdateFiles();
    EXPECT_FALSE(Exists(data + "QVTelUpdate.exe.part"));
    EXPECT_FALSE(Exists(data + "temp/QVTelUpdate.exe.part"));
}

TEST_F(DownloaderTest, UnreachableServerFailsAndTheQueueGoesOn)
{
    ASSERT_GT(peer.Port(), 0);
    int port;
    {
        ScriptedServer gone("");
        port = gone.Port();
    }
    CDownloader d;
    DownloadTask bad = Task("/f/a.bin", "bad.bin");
    bad.url = "http://127.0.0.1:" + std::to_string(port) + "/f/a.bin";
    d.Add(bad);
    d.Add(Task("/f/b.bin", "good.bin"));
    d.Run();
    ASSERT_TRUE(WaitUntil([&] { return Finals().size() == 2; }));
    auto f = Finals();
    EXPECT_EQ(f[0].lParam, 2);
    EXPECT_EQ(f[0].task.received, 0);
    EXPECT_EQ(f[1].lParam, 1);
    EXPECT_FALSE(Exists(env.Documents() + "bad.bin"));
}

TEST_F(DownloaderTest, ClosingTheOwnerAbandonsTheDownload)
{
    ASSERT_GT(peer.Port(), 0);
    peer.SetMode("trickle", 5);
    {
        CDownloader d;
        d.Add(Task("/f/a.bin", "partial.bin"));
        d.Add(Task("/f/b.bin", "never.bin"));
        d.Run();
        ASSERT_TRUE(env.sink->WaitCount(3));
    }
    // Once the owner is gone, at most the one notice that was already on its way (past the check of the
    // flag) still comes.
    const std::size_t after = env.sink->Entries().size();
    ASSERT_TRUE(WaitServiceThreads(20000));
    EXPECT_LE(env.sink->Entries().size(), after + 1);
    for (auto &e : env.sink->Entries())
        EXPECT_EQ(e.notice.lParam, 0);
    EXPECT_FALSE(Exists(env.Documents() + "partial.bin"));
    EXPECT_FALSE(Exists(env.Documents() + "never.bin"));
}

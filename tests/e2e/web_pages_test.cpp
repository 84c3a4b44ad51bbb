// The web engine's page processes of the installed client: every view the service offers shares one page
// (renderer) process, a closed web dialog gives its page back, and a log-out leaves no page process.
// Page processes are the client's descendants whose command line holds --type=renderer; they are
// counted all along by a watcher thread, so a second one that came and went between two steps counts.
#include "desktop_case.h"
#include "process_family.h"

#include <atomic>
#include <thread>

namespace {
using namespace e2e;

// Places in the main window's client coordinates: the panes sit at (1, 28); the main pane's tabs at its
// (0, 74) in steps of 71, its balance button at (85, 40) (90 x 22); the login pane's "注册新账号" at its
// (36, 470).
constexpr int kPaneX = 1, kPaneY = 28;

// The client's processes, one line each with the start of its command line (for a failure's message).
std::string Processes(pid_t client)
{
    std::string out;
    for (pid_t p : Family(client)) {
        out += "\n  " + std::to_string(p) + " (parent " + std::to_string(ParentOf(p)) +
               "): " + CommandLine(p).substr(0, 160);
    }
    return out;
}

// The most page processes the client had at once, sampled every 20 ms while it lives.
class PageWatch
{
  public:
    explicit PageWatch(pid_t client) : m_client(client)
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int now = static_cast<int>(PageProcesses(m_client).size());
                m_now = now;
                if (now > m_most)
                    m_most = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~PageWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    int Now() const { return m_now; }
    int Most() const { return m_most; }
    // Whether the count came to `count` within the limit (with the processes in the message when not).
    ::testing::AssertionResult WaitFor(int count, seconds limit) const
    {
        if (XvfbSession::WaitUntil([&] { return m_now == count; }, limit))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << m_now << " page processes, not " << count << ":" << Processes(m_client);
    }

  private:
    pid_t m_client;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_now{0}, m_most{0};
    std::thread m_thread;
};

class WebPages : public DesktopCase<>
{
  protected:
    void SetUp() override
    {
        StartDesktop(9, ""); // the shots are named by the case that takes them
        if (IsSkipped())
            return;
        client = d.Launch();
        main = d.WaitMainWindow();
        ASSERT_FALSE(main.empty()) << d.Log();
        watch = std::make_unique<PageWatch>(client->Pid());
    }
    void TearDown() override { watch.reset(); }
    bool PageRequested(const std::string &path, seconds limit = kSlowLimit) const
    {
        return d.WaitService(" GET /" + path, limit);
    }
    std::unique_ptr<ChildProcess> client;
    std::string main;
    std::unique_ptr<PageWatch> watch;
};

TEST_F(WebPages, EveryViewSharesOnePageProcessAndNoneIsLeftAfterLogOut)
{
    d.NameShots("web");
    EXPECT_EQ(watch->Now(), 0) << "logged out before any page: no page process";
    d.TypeLogIn(main, "123456");
    ASSERT_TRUE(d.WaitLog("taskname=GetUserInfo", kSlowLimit)) << d.Log();
    // The bottom strip, then the server message's bubble (3 s after the log-in) and the floating strip
    // (5 s after it).
    ASSERT_TRUE(PageRequested("msg/page.htm")) << d.Service().RequestLog();
    ASSERT_TRUE(PageRequested("msg/bubble.htm")) << d.Service().RequestLog();
    ASSERT_TRUE(watch->WaitFor(1, kSlowLimit));
    // The floating strip's light blue band over the top of the call pane (the tab shown after a log-in).
    EXPECT_TRUE(XvfbSession::WaitUntil([&] { return d.FloatingStripShown(main); }, kStepLimit))
        << "the floating strip shows";
    // The promotions tab.
    d.Click(main, kPaneX + 71 * 3 + 35, kPaneY + 74 + 17);
    ASSERT_TRUE(PageRequested("yhhd.htm")) << d.Service().RequestLog();
    // The personal centre, by the balance button (the recharge of this account opens it).
    d.Click(main, kPaneX + 85 + 45, kPaneY + 40 + 11);
    const std::string centre = d.WaitNewWindow({main}, "个人中心");
    ASSERT_FALSE(centre.empty());
    ASSERT_TRUE(PageRequested("userAccountInfo.act")) << d.Service().RequestLog();
    d.Shot("every_view_open");
    EXPECT_EQ(watch->Most(), 1) << "the views share one page process";
    ASSERT_TRUE(d.CloseBy(centre, "Escape"));

    // "更改账号" logs out: the main pane's pages go, and the page process with them.
    ASSERT_TRUE(d.MenuCommand(main, Desktop::Downs(10), [&] { return d.LogHas("Logout!"); }));
    EXPECT_TRUE(watch->WaitFor(0, kSlowLimit)) << "after the log-out";
    EXPECT_EQ(watch->Most(), 1);
}

TEST_F(WebPages, AClosedWebDialogGivesItsPageBack)
{
    // Logged out, the registration page is the only page: its page process lives exactly as long as it.
    d.Click(main, kPaneX + 36 + 30, kPaneY + 470 + 8);
    const std::string registration = d.WaitNewWindow({main}, "用户注册");
    ASSERT_FALSE(registration.empty());
    ASSERT_TRUE(PageRequested("registerForMobileForClient.act")) << d.Service().RequestLog();
    ASSERT_TRUE(watch->WaitFor(1, kSlowLimit));
    ASSERT_TRUE(d.CloseBy(registration, "Escape"));
    EXPECT_TRUE(watch->WaitFor(0, kSlowLimit)) << "after the dialog closed";
    EXPECT_EQ(watch->Most(), 1);
}

} // namespace

/*
 * Drives the web view against a page server in the same process and checks which addresses it
 * loads, refuses, holds back and reports. The WebTest fixture joins the parts: the view notifies
 * two recording dialogs, log lines reach g_log through the skin's log hook, and Load starts a
 * navigation and waits for its end. The server runs on the test's own event loop, so it can answer
 * only while a wait is processing events. The last tests need no view: they check the engine's
 * switches and the choice of memory mappings from plain strings.
 */
#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "local_http.h"
#include "platform/window/qt_wait.h"
#include "platform/window/recorder.h"
#include "ui/skin/skin_shell.h"
#include "ui/skin/zweb.h"
#include "ui/skin/zweb_engine/engine_flags.h"
#include "ui/skin/zweb_engine/engine_pages.h"

using namespace std::chrono_literals;

namespace {

// The hook is a plain function with no object to write into, so the lines gather in a global that
// SetUp empties for each test.
std::vector<QString> g_log;
void RecordLog(const QString &line)
{
    g_log.push_back(line);
}

// Members are destroyed in reverse order: the view goes first, then the dialogs it notifies, then
// the server it loads from.
class WebTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_log.clear();
        SetSkinLogHook(&RecordLog);
        a.Create();
        b.Create();
        web.resize(300, 200);
        web.show();
        // The handles are taken here, so both dialogs must have been created by now.
        web.m_hwndNotify = {a.GetSafeHwnd(), b.GetSafeHwnd()};
        web.m_nNavigateMsg = WM_WEB_NAVIGATE;
    }
    void TearDown() override { SetSkinLogHook(nullptr); }
    // True only when the load ends within 30 seconds and succeeds; on a timeout ok is still false.
    // The connection is made before Navigate2 so that no early finish is missed. It must be cut
    // before returning, because the lambda writes to locals of this call and the view outlives
    // them.
    bool Load(const QString &address)
    {
        bool done = false;
        bool ok = false;
        auto c = QObject::connect(&web, &ZWeb::loadFinished, [&](bool success) {
            done = true;
            ok = success;
        });
        web.Navigate2(address);
        WaitFor([&] { return done; }, 30s);
        QObject::disconnect(c);
        return ok;
    }
    LocalHttp http{"<html><body><a id='l' href='/next'>next</a><p>page</p></body></html>"};
    RecordingDialog a, b;
    ZWeb web;
};

TEST_F(WebTest, HttpNavigationIsReportedToEveryWindowInOrder)
{
    std::vector<int> order;
    const QString url = http.Url("/reg/done?param1=abc%40example.com&param2=123456&param3=x");
    ASSERT_TRUE(Load(url));
    ASSERT_EQ(a.received.size(), 1u);
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(a.received[0].msg, WM_WEB_NAVIGATE);
    EXPECT_EQ(QString::fromStdString(a.received[0].text), url) << "the full address";
    EXPECT_EQ(b.received[0].text, a.received[0].text);
    // lParam carries the view's address, by which a window can tell which view navigated.
    EXPECT_EQ(a.received[0].lParam, reinterpret_cast<LPARAM>(&web));
    // The view may ask for the site's icon after the page, at any moment: the page's request is among
    // those received, before any icon's.
    const std::vector<QString> &paths = http.Paths();
    const auto page =
        std::find(paths.begin(), paths.end(), "/reg/done?param1=abc%40example.com&param2=123456&param3=x");
    ASSERT_NE(page, paths.end()) << paths.size() << " requests";
    // The search stops at the page's request and returns that position when it finds nothing, so
    // equality means that no icon was asked for earlier.
    EXPECT_EQ(std::find(paths.begin(), page, "/favicon.ico"), page) << "the icon before the page";
}

TEST_F(WebTest, NoNoticeWithoutMessageNumberOrForSecureAddresses)
{
    // A message number of 0 turns the notice off, while the page itself still loads.
    web.m_nNavigateMsg = 0;
    ASSERT_TRUE(Load(http.Url("/a")));
    EXPECT_TRUE(a.received.empty());
    web.m_nNavigateMsg = WM_WEB_NAVIGATE;
    // The handler is called directly, so nothing connects to this port. True means the navigation
    // may go on, even though no window is told.
    EXPECT_TRUE(web.OnBeforeNavigate2(QUrl("https://127.0.0.1:1/secure")));
    EXPECT_TRUE(a.received.empty()) << "no \"http://\" in the address";
    EXPECT_TRUE(web.OnBeforeNavigate2(QUrl("qrc:/pages/a.htm")));
    EXPECT_TRUE(a.received.empty());
}

TEST_F(WebTest, OtherSchemesAreRefusedWithAReason)
{
    for (const char *address :
         {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/x", "data:text/html,hi"}) {
        // Emptied for each address, so that the single line expected below belongs to this one.
        g_log.clear();
        EXPECT_FALSE(web.OnBeforeNavigate2(QUrl(address))) << address;
        ASSERT_EQ(g_log.size(), 1u) << address;
        EXPECT_TRUE(g_log[0].contains("refused")) << address;
    }
    EXPECT_TRUE(a.received.empty());
    // A refused load never reaches the page.
    bool finished = false;
    auto c = QObject::connect(&web, &ZWeb::loadFinished, [&](bool) { finished = true; });
    web.Navigate2("file:///etc/hostname");
    // Unlike the direct calls above, this takes the whole path through Navigate2. The wait gives a
    // load let through by mistake time to show in url().
    Pump(300ms);
    QObject::disconnect(c);
    EXPECT_NE(web.url().scheme(), "file");
}

TEST_F(WebTest, HeldPaneKeepsTheLastAddressUntilReleased)
{
    QWidget pane;
    QWidget inner(&pane);
    // The hold is put on the outer widget while the view is created in the inner one, so it has to
    // apply to more than direct children. It is set before the first address is given.
    ZWeb::HoldLoads(&pane);
    ZWeb held;
    held.Create(QRect(0, 0, 200, 100), &inner, 1);
    held.Navigate2(http.Url("/first"));
    held.Navigate2(http.Url("/second"));
    EXPECT_EQ(held.Browser(), nullptr) << "no browser while held";
    EXPECT_EQ(held.HeldAddress(), http.Url("/second"));
    bool done = false;
    // Connected before the release, since it is the release that starts the load.
    auto c = QObject::connect(&held, &ZWeb::loadFinished, [&](bool) { done = true; });
    ZWeb::ReleaseLoads(&pane);
    ASSERT_TRUE(WaitFor([&] { return done; }, 30s));
    QObject::disconnect(c);
    EXPECT_TRUE(held.HeldAddress().isEmpty());
    ASSERT_NE(held.Browser(), nullptr);
    // The browser is made only at the release, yet it must fill the area given to Create long
    // before.
    EXPECT_EQ(held.Browser()->geometry(), QRect(0, 0, 200, 100));
    EXPECT_EQ(held.url().toString(), http.Url("/second"));
    const std::vector<QString> &paths = http.Paths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/first"), 0) << "only the last address is loaded";
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/second"), 1);
    // Released: loads go straight on.
    held.Navigate2(http.Url("/third"));
    EXPECT_TRUE(held.HeldAddress().isEmpty());
}

TEST_F(WebTest, ShiftClickAndBlockedKeysAreDropped)
{
    QMouseEvent shiftClick(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                           Qt::LeftButton, Qt::ShiftModifier);
    QMouseEvent plain(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent ctrlShift(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                          Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // Only a left click with Shift alone is dropped; with Ctrl held too it passes. The second
    // argument blocks keys: the same key event passes with false and is dropped with true.
    EXPECT_TRUE(ZWeb::ShouldDropInput(&shiftClick, false));
    EXPECT_FALSE(ZWeb::ShouldDropInput(&plain, false));
    EXPECT_FALSE(ZWeb::ShouldDropInput(&ctrlShift, false));
    EXPECT_FALSE(ZWeb::ShouldDropInput(&key, false));
    EXPECT_TRUE(ZWeb::ShouldDropInput(&key, true));
}

TEST_F(WebTest, ResourcePagesLoad)
{
    // Only the rule is asked here and nothing is loaded. about:blank is refused like any other
    // scheme outside the accepted ones.
    EXPECT_TRUE(ZWeb::IsLoadAllowed(QUrl("qrc:/web/about.htm")));
    EXPECT_TRUE(ZWeb::IsLoadAllowed(QUrl("https://127.0.0.1/")));
    EXPECT_FALSE(ZWeb::IsLoadAllowed(QUrl("about:blank")));
}

// The engine's own switches come first, so that any the user gives for the same thing win.
TEST(WebEngineFlags, TheUsersSwitchesStayAfterOurs)
{
    const QByteArray ours = EngineFlags("", "");
    EXPECT_TRUE(ours.contains("--disable-background-networking"));
    // A value of spaces counts as empty and adds nothing, not even a separator.
    EXPECT_EQ(ours, EngineFlags("  ", ""));
    // The user's text loses its outer blanks and newline, then follows after a single space.
    EXPECT_EQ(ours + " --enable-logging --v=1", EngineFlags(" --enable-logging --v=1\n", ""));
}

// The zygotes go only where the sandbox is off (the engine will not start without them otherwise); with
// the sandbox on, only the unsandboxed zygote goes.
TEST(WebEngineFlags, NoZygoteOnlyWithoutTheSandbox)
{
    // Compares whole words, so a longer switch that merely contains one of these names does not
    // count.
    const auto zygotes = [](const QByteArray &flags) {
        const QList<QByteArray> words = flags.split(' ');
        return QByteArray(words.contains("--no-zygote")               ? "none"
                          : words.contains("--no-unsandboxed-zygote") ? "sandboxed"
                                                                      : "both");
    };
    EXPECT_EQ(zygotes(EngineFlags("", "")), "sandboxed");
    // A switch that only begins with --no-sandbox must not be taken for it.
    EXPECT_EQ(zygotes(EngineFlags("--no-sandboxing-test", "")), "sandboxed");
    // A second argument of "1" has the same effect as --no-sandbox among the switches.
    EXPECT_EQ(zygotes(EngineFlags("", "1")), "none");
    EXPECT_EQ(zygotes(EngineFlags("--v=1 --no-sandbox", "")), "none");
}

// Only the library's read-only mappings that hold no written page of the process are given back: the
// relocated data (read-only, but written at load) or a writable mapping given back would come back from
// the file unrelocated or blank.
TEST(WebEnginePages, OnlyCleanReadOnlyMappingsOfTheLibraryAreGivenBack)
{
    const QByteArray lib = "/usr/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6.4.2";
    // Builds one entry in the layout of Linux's /proc smaps: a line with range, permissions,
    // offset, device, inode and path, then the fields. Anonymous counts the memory no longer
    // backed by the file, which is how written pages show even in a read-only mapping.
    auto mapping = [&](const char *range, const char *perms, const QByteArray &path, int anonymousKb) {
        return QByteArray(range) + ' ' + perms + " 00000000 fe:01 1234                       " + path +
               "\nSize:               4096 kB\nRss:                 256 kB\nAnonymous:" +
               QByteArray::number(anonymousKb).rightJustified(12) + " kB\nVmFlags: rd mr mw me\n";
    };
    // Only the first two entries qualify. The rest have written pages, are writable, or have a
    // path that is not exactly the library's: the ".old" and " (deleted)" entries guard against
    // matching by prefix.
    const QByteArray smaps = mapping("7f0000000000-7f0000b20000", "r--p", lib, 0) +    // tables
                             mapping("7f0000b20000-7f0008000000", "r-xp", lib, 0) +    // code
                             mapping("7f0008000000-7f0008400000", "r--p", lib, 4932) + // relocated data
                             mapping("7f0008400000-7f0008480000", "rw-p", lib, 0) +    // data
                             mapping("7f0008480000-7f0008490000", "r-xp", lib + ".old", 0) +
                             mapping("7f0008490000-7f00084a0000", "r-xp", lib + " (deleted)", 0) +
                             mapping("7f00084a0000-7f00084b0000", "rw-p", "", 12) + // anonymous
                             mapping("7f00084b0000-7f00084c0000", "r-xp", "/usr/lib/libc.so.6", 0);
    const std::vector<EngineRange> ranges = ReleasableRanges(smaps, lib);
    // The two ranges meet at 0x7f0000b20000 and are still returned separately, in the order of the
    // text. Each length is end minus start, 0x74e0000 bytes for the second.
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].start, 0x7f0000000000u);
    EXPECT_EQ(ranges[0].length, 0xb20000u);
    EXPECT_EQ(ranges[1].start, 0x7f0000b20000u);
    EXPECT_EQ(ranges[1].length, 0x7f0008000000u - 0x7f0000b20000u);
    // An empty library path yields nothing, although one mapping above has no path either.
    EXPECT_TRUE(ReleasableRanges(smaps, "").empty());
    EXPECT_TRUE(ReleasableRanges("", lib).empty());
}

} // namespace

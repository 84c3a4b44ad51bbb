// The main pane offscreen: its layout, tab switching with the list rebuilds, the account line with its
// tool tip, the header buttons and the drag of a free press.
#include <gtest/gtest.h>

#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>

#include "call_pane_fixture.h"
#include "data/session_info.h"
#include "ui/pan_main.h"
#include "ui/skin/skin_image.h"
#include "ui/skin/skin_shell.h"

namespace {

// RecordOpen and RecordDrag are plain functions with no fixture to write to, so what they see is
// kept in these globals. SetUp clears both for each test.
std::vector<std::string> g_opened;
int g_drags = 0;

bool RecordOpen(const QUrl &url)
{
    g_opened.push_back(url.toString().toStdString());
    return true;
}

bool RecordDrag(QWidget *, bool)
{
    ++g_drags;
    return true;
}

// Runs the main pane in a host widget with its outside links replaced. Settings, recharge and list
// rebuilds are written to calls in the order they are asked for, the tab panes made through the
// link are plain ZPanes, and the call pane talks to the fixture's phone and sound.
class MainPaneTest : public PaneTest
{
  protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        g_opened.clear();
        g_drags = 0;
        SetOpenUrlHook(&RecordOpen);
        SetSystemMoveHook(&RecordDrag);
        MainPaneLinks links;
        links.showSettings = [this] { calls.push_back("settings"); };
        links.showRecharge = [this] { calls.push_back("recharge"); };
        links.makeTabPane = [](int, QWidget *parent) { return std::make_unique<ZPane>(parent); };
        links.refreshTab = [this](int tab, ZPane *) { calls.push_back("refresh " + std::to_string(tab)); };
        links.call = phone.Links();
        host.resize(284, 566);
        // Left, top, right, bottom: 283 - 1 by 565 - 28 gives the 282 by 537 pane that the layout
        // test expects. Like the links and the sound, it is set before Create.
        pane.m_rcPane = {1, 28, 283, 565};
        pane.SetLinks(std::move(links));
        pane.m_panCall.SetSoundOut(&sound);
        ASSERT_TRUE(pane.Create(&host));
        host.show();
        Pump();
    }
    void TearDown() override
    {
        SetOpenUrlHook(nullptr);
        SetSystemMoveHook(nullptr);
        {
            // The session is global, so account data left in it would reach the next test. The
            // inner scope releases the lock before the base class tears down.
            auto lock = g_session.Lock();
            g_session.ResetSession();
        }
        PaneTest::TearDown();
    }
    // Sends press and release straight to the control without a hit test, so the point only says
    // where inside the control they land. Pump then runs whatever the press has posted.
    void Press(QWidget *control, QPoint at = QPoint(2, 2))
    {
        QMouseEvent press(QEvent::MouseButtonPress, at, control->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, control->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control, &release);
        Pump();
    }

    // host must stay declared before pane. Members are destroyed in reverse, so pane leaves its
    // parent first; the other way round host would delete a child that is not on the heap.
    QWidget host;
    CPanMain pane{&host};
    std::vector<std::string> calls;
};

} // namespace

TEST_F(MainPaneTest, LayoutOfTheHeaderTabsAndPanes)
{
    EXPECT_EQ(pane.geometry(), QRect(1, 28, 282, 537));
    // The bands follow each other without gaps: tabs from 74 to 109, panes to 484, the promotion
    // page to 537, the pane's full height. Four tabs of 71 make 284, so the last one runs 2 pixels
    // past the 282 wide pane.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pane.m_btnTabs[i].geometry(), QRect(71 * i, 74, 71, 35)) << i;
        EXPECT_EQ(pane.TabPane(i)->geometry(), QRect(0, 109, 282, 375)) << i;
    }
    EXPECT_EQ(pane.m_btnTabs[0].text(), QString::fromUtf8("打电话"));
    EXPECT_EQ(pane.m_btnTabs[1].text(), QString::fromUtf8("通讯录"));
    EXPECT_EQ(pane.m_btnTabs[2].text(), QString::fromUtf8("通话记录"));
    EXPECT_EQ(pane.m_btnTabs[3].text(), QString::fromUtf8("优惠活动"));
    EXPECT_EQ(pane.m_btnSettings.geometry(), QRect(10, 4, 64, 64));
    EXPECT_EQ(pane.m_lblLoginName.geometry(), QRect(90, 10, 180, 24));
    // A disabled label does not take mouse presses, so one on the name goes on to its parent; the
    // drag test relies on this.
    EXPECT_FALSE(pane.m_lblLoginName.isEnabled());
    EXPECT_EQ(pane.m_btnBalance.geometry(), QRect(85, 40, 90, 22));
    EXPECT_EQ(pane.m_btnDownload.geometry(), QRect(180, 40, 24, 22));
    EXPECT_EQ(pane.m_btnHelp.geometry(), QRect(204, 40, 24, 22));
    EXPECT_EQ(pane.m_btnInvite.geometry(), QRect(228, 40, 24, 22));
    EXPECT_EQ(pane.m_webPromotion.geometry(), QRect(0, 484, 282, 53));
    EXPECT_TRUE(pane.m_webPromotion.m_bBlockKeys);
    EXPECT_EQ(pane.m_btnBalance.toolTip(), "12345");
    // Set-up selects the call tab.
    EXPECT_EQ(pane.CurTab(), 0);
    EXPECT_TRUE(pane.m_panCall.isVisible());
    EXPECT_TRUE(pane.m_btnTabs[0].m_bChecked);
    for (int i = 1; i < 4; ++i)
        EXPECT_FALSE(pane.TabPane(i)->isVisible()) << i;
}

TEST_F(MainPaneTest, SwitchingTabsHidesChecksAndRebuildsTheLists)
{
    Press(&pane.m_btnTabs[2]);
    // The whole list is compared, so this also shows that selecting the call tab during set-up
    // rebuilt no list.
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh 2"}));
    EXPECT_EQ(pane.CurTab(), 2);
    EXPECT_FALSE(pane.m_panCall.isVisible());
    EXPECT_FALSE(pane.m_btnTabs[0].m_bChecked);
    // From the history tab to the contacts tab.
    calls.clear();
    Press(&pane.m_btnTabs[1]);
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh 1"}));
    EXPECT_FALSE(pane.m_panHistory->isVisible());
    EXPECT_FALSE(pane.m_btnTabs[2].m_bChecked);
    EXPECT_TRUE(pane.m_panContact->isVisible());
    EXPECT_TRUE(pane.m_btnTabs[1].m_bChecked);
    EXPECT_EQ(pane.CurTab(), 1);
    // The tab already shown only takes the focus: no rebuild.
    calls.clear();
    Press(&pane.m_btnTabs[1]);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(pane.m_panContact->isVisible());
    // Out of range: nothing.
    pane.SelectTab(4);
    pane.SelectTab(-1);
    // With four tabs the valid range is 0 to 3, so 4 and -1 are the nearest values outside it.
    EXPECT_EQ(pane.CurTab(), 1);
    Press(&pane.m_btnTabs[3]);
    EXPECT_TRUE(calls.empty()); // the promotions tab has no list
    EXPECT_TRUE(pane.m_panAdvert->isVisible());
    // The action of each tab.
    EXPECT_EQ(Actions(ACT_MAIN_TAB_HISTORY), 1);
    // Presses count even when the tab is already shown: one of these two is the switch, the other
    // the repeated press that rebuilt nothing.
    EXPECT_EQ(Actions(ACT_MAIN_TAB_CONTACTS), 2);
    EXPECT_EQ(Actions(ACT_MAIN_TAB_PROMOTIONS), 1);
    // A call starting switches back to the call tab.
    phone.state = 3;
    // ShowCallState is given only the reason, so the phone's state is set first. State 3 with
    // reason 8 is the pair for a call being dialled.
    pane.ShowCallState(8);
    EXPECT_EQ(pane.CurTab(), 0);
    EXPECT_TRUE(pane.m_panCall.isVisible());
    EXPECT_FALSE(pane.m_panAdvert->isVisible());
}

TEST_F(MainPaneTest, TheAccountLineShowsTheBalancesAndTheLevel)
{
    const struct
    {
        const char *balance, *basic, *gift;
        int level;
        // The image expected on the settings button: 187 for level 1, 188 for the other levels
        // tried, 0 and 2.
        UINT strip;
    } cases[] = {
        {"12.50", "10.00", "2.50", 1, 187}, {"0.00", "0.00", "0.00", 0, 188}, {"3", "1", "2", 2, 188}};
    for (const auto &c : cases) {
        {
            // The block gives the lock back before ShowAccountInfo, which shows these same fields.
            auto lock = g_session.Lock();
            g_session.balance = c.balance;
            g_session.basicBalance = c.basic;
            g_session.giftBalance = c.gift;
            g_session.level = c.level;
            g_session.accountType = "uid";
            g_session.uid = "10001";
        }
        pane.ShowAccountInfo();
        EXPECT_EQ(pane.m_btnBalance.text(), QString::fromUtf8("   %1(总)").arg(c.balance));
        // The button has the total and the tool tip its two parts: 12.50 on the button splits into
        // 10.00 basic and 2.50 gift.
        EXPECT_EQ(pane.m_btnBalance.toolTip(),
                  QString::fromUtf8("基本余额%1元\n赠送余额%2元").arg(c.basic, c.gift));
        EXPECT_EQ(pane.m_lblLoginName.GetWindowText(), "10001");
        EXPECT_TRUE(pane.m_lblLoginName.isVisible());
        EXPECT_EQ(pane.m_btnSettings.m_pImage, LoadPngImage(c.strip)) << c.level;
    }
}

// The balance button's coin mark stands in front of the three leading spaces of its text and stays clear
// of the balance's first figure.
TEST_F(MainPaneTest, CoinMarkStaysClearOfTheBalance)
{
    ZButton &button = pane.m_btnBalance;
    // The mark's right edge: the last column of the normal row with anything drawn.
    const QImage strip = LoadPngImage(198);
    // -1 means that nothing drawn was found; the assertion after the loops then stops the test, as
    // there would be no edge to compare with.
    int markRight = -1;
    // The strip stacks five pictures, so a fifth of its height covers just the top one.
    for (int x = 0; x < strip.width(); ++x)
        for (int y = 0; y < strip.height() / 5; ++y)
            if (qAlpha(strip.pixel(x, y)) > 0)
                markRight = std::max(markRight, x);
    ASSERT_GE(markRight, 0);
    // The balances run from one to eight characters, so the gap is checked for short and long
    // texts alike.
    for (const char *balance : {"123.45", "7.00", "0.00", "4", "88888.88"}) {
        {
            auto lock = g_session.Lock();
            g_session.balance = balance;
        }
        pane.ShowAccountInfo();
        const QImage withText = button.grab().toImage();
        const QString text = button.text();
        // The second grab differs from the first by the text alone, which is what the comparison
        // below needs. The text is then put back.
        button.setText(QString());
        const QImage bare = button.grab().toImage();
        button.setText(text);
        // The text's first column: where the button with its text first differs from the bare one.
        int textLeft = withText.width();
        // The test of textLeft ends the outer loop at the first differing column, since the break
        // leaves only the inner one.
        for (int x = 0; x < withText.width() && textLeft == withText.width(); ++x)
            for (int y = 0; y < withText.height(); ++y)
                if (withText.pixel(x, y) != bare.pixel(x, y)) {
                    textLeft = x;
                    break;
                }
        // At least one free column must lie between: with the mark ending at column 15, the text
        // may start at 17 but not at 16. Strip and button columns can be compared as long as the
        // mark is drawn unscaled from the button's left edge.
        EXPECT_LT(markRight + 1, textLeft) << balance;
    }
}

TEST_F(MainPaneTest, HeaderButtonsOpenTheirWindowsAndPagesAndAFreePressDrags)
{
    Press(&pane.m_btnSettings);
    Press(&pane.m_btnBalance);
    EXPECT_EQ(calls, (std::vector<std::string>{"settings", "recharge"}));
    EXPECT_EQ(Actions(ACT_MAIN_SETTINGS), 1);
    EXPECT_EQ(Actions(ACT_MAIN_BALANCE), 1);
    Press(&pane.m_btnDownload);
    Press(&pane.m_btnHelp);
    Press(&pane.m_btnInvite);
    // An assertion that stops the test, because the lines below index the three entries.
    ASSERT_EQ(g_opened.size(), 3u);
    EXPECT_NE(g_opened[0].find("/download.htm?"), std::string::npos) << g_opened[0];
    EXPECT_NE(g_opened[1].find("/about/help.htm?"), std::string::npos) << g_opened[1];
    EXPECT_NE(g_opened[2].find("/yaoqing.htm?"), std::string::npos) << g_opened[2];
    EXPECT_EQ(Actions(ACT_MAIN_PAGE_LINK), 3);
    // None of the five button presses so far may count as a drag.
    EXPECT_EQ(g_drags, 0);
    Press(&pane, QPoint(150, 20)); // the header's free area
    EXPECT_EQ(g_drags, 1);
    Press(&pane.m_lblLoginName); // a disabled label passes the press on
    EXPECT_EQ(g_drags, 2);
}

TEST_F(MainPaneTest, EnterAndEscOnAHeaderButtonDoNothing)
{
    // Neither key may press the focused button, start a call or hide the pane.
    pane.m_btnHelp.setFocus();
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&pane.m_btnHelp, &press);
    }
    Pump();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(phone.calls.empty());
    EXPECT_TRUE(g_opened.empty());
    EXPECT_TRUE(pane.isVisible());
}

TEST_F(MainPaneTest, ThePromotionPageCarriesTheAccount)
{
    {
        auto lock = g_session.Lock();
        g_session.messages[2].category = "2";
        // The address already has a query, so the account fields have to be joined on with & and
        // not with a second question mark.
        g_session.messages[2].url = "http://127.0.0.1:9/promo?id=7";
        g_session.accountType = "uid";
        g_session.uid = "10001";
        g_session.cltver = "1.2.2.0";
        g_session.sessionKey = "SK";
    }
    pane.LoadPromotionPage();
    // Ends at rand= because the value after it is not known beforehand, so the tests below compare
    // only the start.
    const QString expected = "http://127.0.0.1:9/promo?id=7&account=10001&accountType=uid&cversion=1.2.2.0"
                             "&sessionkey=SK&rand=";
    // The result of the wait is left unchecked: the address is read again below, so a failure
    // prints what it really was. Only the address of the view counts, not whether the page loads.
    WaitFor([&] { return pane.m_webPromotion.url().toString().startsWith(expected); },
            std::chrono::seconds(10));
    const QString url = pane.m_webPromotion.url().toString();
    EXPECT_TRUE(url.startsWith("http://127.0.0.1:9/promo?id=7&account=10001&accountType=uid&cversion=1.2.2.0"
                               "&sessionkey=SK&rand="))
        << url.toStdString();
}

// Pictures of the main pane with its call pane for review, under test-output/ui of the build tree.
TEST_F(MainPaneTest, Pictures)
{
    const QString folder = qEnvironmentVariable("PL_BINARY_DIR", ".") + "/test-output/ui";
    QDir().mkpath(folder);
    {
        auto lock = g_session.Lock();
        g_session.accountType = "uid";
        g_session.uid = "10001";
        g_session.balance = "12.50";
        g_session.basicBalance = "10.00";
        g_session.giftBalance = "2.50";
    }
    pane.ShowAccountInfo();
    Pump();
    // Checks that the picture was written; its pixels are not compared with anything.
    EXPECT_TRUE(pane.grab().save(folder + "/main_pane_idle.png"));
    // Presses the pad keys 1, 3 and 8 by posted messages, which take effect in the Pump before the
    // next picture.
    for (UINT id : {CPanCall::kIdKey0 + 1, CPanCall::kIdKey0 + 3, CPanCall::kIdKey0 + 8})
        PostMessage(pane.m_panCall.GetSafeHwnd(), WM_LBUTTONDOWN, id, 0);
    Pump();
    EXPECT_TRUE(pane.grab().save(folder + "/main_pane_typing.png"));
    // From here a call is walked through by hand as state and reason: dialled (3, 8), answered (4,
    // 10), ended as busy (2, 17). The state is set before each ShowCallState.
    pane.m_panCall.DialNumber("13812345678");
    phone.state = 3;
    pane.ShowCallState(8);
    phone.state = 4;
    pane.ShowCallState(10);
    // Moves the fake clock on by 65000 and runs the talking timer directly, so the picture shows a
    // call that has lasted a while without a real wait.
    phone.tick += 65000;
    pane.m_panCall.OnTimer(TIMER_CALL_TALKING);
    Pump();
    EXPECT_TRUE(pane.grab().save(folder + "/main_pane_talking.png"));
    phone.state = 2;
    pane.ShowCallState(17);
    Pump();
    EXPECT_TRUE(pane.grab().save(folder + "/main_pane_busy.png"));
}

// The web dialogs and promotion views: offscreen edge cases (the registration hand-back, the bubble's
// placement, the strip's clicks, Enter and Esc, the addresses' encoding), and the real web view against
// the bundled local service's pages (a registration submitted fills the login pane; a category "1"
// message opens the bubble after its delay and closes it after its display time).
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QUrlQuery>
#include <QWebEnginePage>

#include "support/bundled_service.h"
#include "client_fixture.h"
#include "modal_helpers.h"
#include "service/web_url.h"
#include "ui/ctl_ad_float.h"
#include "ui/dlg_bubble.h"
#include "ui/dlg_recharge.h"
#include "ui/dlg_register.h"
#include "ui/pan_advert.h"
#include "ui/pan_main.h"
#include "ui/skin/skin_shell.h"
#include "ui/skin/ui_helpers.h"
#include "ui/tray_icon.h"

namespace {

// Filled by RecordUrl while the hook is installed, so a click on a link can be counted without a
// browser. SetUp empties it for each test, and StripClicks empties it again for each case.
std::vector<QUrl> g_opened;

bool RecordUrl(const QUrl &url)
{
    g_opened.push_back(url);
    return true;
}

class WebDialogs : public ClientFixture
{
  protected:
    void SetUp() override
    {
        // The client fixture is set up before the hooks go in, and TearDown goes the other way
        // round: hooks out first, then the fixture.
        ClientFixture::SetUp();
        g_opened.clear();
        SetOpenUrlHook(&RecordUrl);
        // Makes the tray count as present whatever the platform running the test offers.
        CTrayIcon::SetTrayAvailableHook([] { return true; });
    }
    void TearDown() override
    {
        CTrayIcon::SetTrayAvailableHook({});
        SetOpenUrlHook(nullptr);
        ClientFixture::TearDown();
    }
    // Writes a logged-in session straight into g_session, under its lock, without any request. The
    // account type decides which field the addresses carry: "uid" gives account=10001 in
    // StripClicks, "email" gives the e-mail address in AddressesEncodeTheirValues. Pages opened
    // afterwards therefore build their addresses from these values.
    void LoggedIn(const std::string &accountType, const std::string &email)
    {
        auto lock = g_session.Lock();
        g_session.loginState = 2;
        g_session.uid = "10001";
        g_session.accountType = accountType;
        g_session.email = email;
        g_session.sessionKey = "SK-secret-1";
    }
    QString AccountBox() const { return main->m_panLogin.m_cmbAccount.currentText(); }
};

TEST(RegisterHandBack, Markers)
{
    struct Case
    {
        const char *address;
        bool found;
        const char *param1;
        const char *param2;
    };
    // The presence of param3 separates a hand-back from other addresses: an empty "param3=" still
    // counts, while the fourth address, which has none, is not found. Values come back
    // percent-decoded (%40 becomes @), and both stay empty when nothing is found. No check is made
    // on the values here: "12345" passes through as it is.
    const Case cases[] = {
        {"http://h/regsuccess.htm?param1=new.user%40example.com&param2=200001&param3=101", true,
         "new.user@example.com", "200001"},
        {"http://h/regsuccess.htm?param1=13900000009&param2=200002&param3=", true, "13900000009", "200002"},
        {"http://h/regsuccess.htm?param1=12345&param2=200003&param3=0", true, "12345", "200003"},
        {"http://h/regsuccess.htm?param1=13900000009&param2=200004", false, "", ""},
        {"http://h/registerForMobileForClient.act?invitedby=101", false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        const RegisterHandBack r = ParseRegisterHandBack(c.address);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.param1, c.param1);
        EXPECT_EQ(r.param2, c.param2);
    }
}

// Feeds the dialog the navigation notice directly, so no page has to load. Closing and filling are
// separate decisions: a found hand-back closes the dialog in each case, but the login pane changes
// only for the first address. With param1 "12345" or param2 "20000" the dialog closes and the old
// account stays; without param3 it neither closes nor fills.
TEST_F(WebDialogs, RegistrationHandBackFillsTheLoginPaneAndCloses)
{
    struct Case
    {
        const char *address;
        const char *account; // what the account box shows after, or null: unchanged
        bool closes;
    };
    const Case cases[] = {
        {"http://h/regsuccess.htm?param1=new.user%40example.com&param2=200001&param3=101",
         "new.user@example.com", true},
        {"http://h/regsuccess.htm?param1=12345&param2=200001&param3=101", nullptr, true},
        {"http://h/regsuccess.htm?param1=13900000009&param2=20000&param3=101", nullptr, true},
        {"http://h/regsuccess.htm?param1=13900000009&param2=200001", nullptr, false},
    };
    OpenMain();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        // Known values before each case, because the first case replaces them. "Unchanged" can
        // then be told from "cleared": the old account and "secret" must both survive.
        main->m_panLogin.FillLoginFields("old-account", "secret", false, false, false);
        main->ShowRegister();
        auto *dlg = qobject_cast<CDlgRegister *>(main->m_pDlgRegister);
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(dlg->IsWindow());
        EXPECT_EQ(dlg->size(), QSize(602, 429));
        EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("用户注册"));
        // The corner points are inclusive, so the page is 600 x 400. With 1 pixel at the left,
        // right and bottom and 28 above, that makes the window 602 x 429.
        EXPECT_EQ(dlg->m_web.geometry(), QRect(QPoint(1, 28), QPoint(600, 427)));
        // The notice the view sends for every http address it goes to.
        const std::string address = c.address;
        // The address travels twice, as a pointer in the WPARAM and as the message's data. It is a
        // named local so that the pointer stays valid through the waits below.
        SendMessage(dlg->GetSafeHwnd(), WM_WEB_NAVIGATE, reinterpret_cast<WPARAM>(address.c_str()),
                    reinterpret_cast<LPARAM>(&dlg->m_web), address);
        // A close can be waited for and ends the wait early; staying open can only be shown by
        // letting time pass, hence the fixed 300 ms.
        if (c.closes)
            EXPECT_TRUE(WaitFor([&] { return !dlg->IsWindow(); }));
        else
            Pump(std::chrono::milliseconds(300));
        EXPECT_EQ(dlg->IsWindow(), !c.closes);
        if (c.account != nullptr) {
            EXPECT_EQ(AccountBox(), QString::fromUtf8(c.account));
            EXPECT_TRUE(main->m_panLogin.m_editPassword.text().isEmpty());
            EXPECT_TRUE(main->m_panLogin.m_chkRemember.m_bChecked);
            EXPECT_TRUE(main->m_panLogin.m_chkAuto.m_bChecked);
        } else {
            EXPECT_EQ(AccountBox(), QString("old-account"));
            EXPECT_EQ(main->m_panLogin.m_editPassword.text(), QString("secret"));
        }
        EXPECT_EQ(LoginState(), 0) << "no log-in starts";
        // The last address leaves its dialog open, so it is closed here before the test ends.
        if (dlg->IsWindow())
            dlg->SendMessage(WM_CLOSE);
    }
}

TEST(BubblePlacement, BottomRightOfTheWorkArea)
{
    const QRect work(0, 0, 1280, 770);
    // The frame adds 2 to the width and 29 to the height, so a 300 x 200 message takes 302 x 229
    // and starts at (978, 541).
    EXPECT_EQ(CDlgBubble::Placement(work, 300, 200), QRect(1280 - 302, 770 - 229, 302, 229));
    // A work area that does not start at (0, 0) shows that its origin is added: the window has to
    // start at (798, 421) for the two bottom right corners to meet.
    const QRect shifted(100, 50, 1000, 600);
    EXPECT_EQ(CDlgBubble::Placement(shifted, 300, 200).bottomRight(), shifted.bottomRight());
}

TEST_F(WebDialogs, BubbleSizedFromItsMessage)
{
    struct Case
    {
        int w, h;
        QSize size; // the window (a width below 200 gives the frame's minimum, 202)
    };
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    OpenMain();
    LoggedIn("uid", "");
    for (const Case c : {Case{300, 200, QSize(302, 229)}, Case{150, 100, QSize(202, 129)}}) {
        SCOPED_TRACE(c.w);
        {
            // The block ends the lock before ShowBubble runs. The message is written anew for each
            // case, since the bubble takes its size from it.
            auto lock = g_session.Lock();
            g_session.messages[0].category = "1";
            g_session.messages[0].url = "http://127.0.0.1:9/msg/bubble.htm?id=1";
            g_session.messages[0].width = c.w;
            g_session.messages[0].height = c.h;
        }
        main->ShowBubble();
        auto *bubble = qobject_cast<CDlgBubble *>(main->m_pDlgBubble);
        ASSERT_NE(bubble, nullptr);
        EXPECT_EQ(bubble->size(), c.size);
        // Built from x + width rather than QRect::right(), which is one pixel less. The screen's
        // own work area is used, so the expected place holds for any screen size.
        const int right = work.x() + work.width(), bottom = work.y() + work.height();
        // The place follows from the message's own size plus the frame, also where the minimum
        // width applies: a message 150 wide is placed at right - 152 although its window is 202
        // wide.
        EXPECT_EQ(bubble->pos(), QPoint(right - (c.w + 2), bottom - (c.h + 29)));
        // The page fills the content area; the close button stays inside the window.
        EXPECT_EQ(bubble->m_web.geometry(),
                  QRect(QPoint(1, 28), QPoint(c.size.width() - 2, c.size.height() - 2)));
        EXPECT_TRUE(bubble->rect().contains(bubble->m_btnClose.geometry()));
        EXPECT_EQ(bubble->windowTitle(), QString::fromUtf8("帕洛网络电话"));
        // It does not drag; the close button closes it.
        const QPoint at = bubble->pos();
        // The handler is called directly with a point above the page (y = 10, the page starts at
        // 28), where a press would be expected to move a window.
        bubble->OnLButtonDown(MK_LBUTTON, QPoint(50, 10));
        EXPECT_EQ(bubble->pos(), at);
        Click(&bubble->m_btnClose);
        EXPECT_TRUE(WaitFor([&] { return !bubble->IsWindow(); }));
    }
}

TEST_F(WebDialogs, EnterKeepsAWebDialogEscClosesIt)
{
    OpenMain();
    LoggedIn("uid", "");
    main->ShowRecharge();
    main->ShowRegister();
    // Both dialogs are open at once, and the first is closed while the second is still there. The
    // loop needs only what they share: ZDialog for the keys, CDlgWebPage for the view.
    for (ZDialog *dlg : {main->m_pDlgRecharge, main->m_pDlgRegister}) {
        ASSERT_NE(dlg, nullptr);
        // Keys go where the focus is (the page, when it took it, hands back the keys it leaves).
        PressKey(dlg, Qt::Key_Return);
        Pump(std::chrono::milliseconds(300));
        EXPECT_TRUE(dlg->IsWindow());
        PressKey(dlg, Qt::Key_Escape);
        EXPECT_TRUE(WaitFor([&] { return !dlg->IsWindow(); }, std::chrono::seconds(3)));
        // The page goes with the window (the object stays until the next one is opened).
        EXPECT_EQ(static_cast<CDlgWebPage *>(dlg)->m_web.Browser(), nullptr);
    }
}

TEST_F(WebDialogs, StripClicks)
{
    OpenMain();
    LoggedIn("uid", "");
    {
        auto lock = g_session.Lock();
        // The strip takes its text and address from slot 1 with category "0"; the bubble tests use
        // slot 0 with category "1". The content is stored in GBK, and the label has to show it
        // converted back.
        g_session.messages[1].category = "0";
        g_session.messages[1].content = ToGbk(QString::fromUtf8("充值满100元送20元通话费"));
        g_session.messages[1].url = "http://127.0.0.1:9/msg/strip.htm?id=2";
    }
    QWidget pane;
    pane.resize(282, 300);
    struct Case
    {
        const char *what;
        bool opens;
        bool removes;
    };
    // The label opens the address and removes the strip, the button only removes it, and the
    // strip's own surface does neither. A new strip is made for each case because two of the three
    // clicks take it away.
    for (const Case c :
         {Case{"label", true, true}, Case{"button", false, true}, Case{"strip", false, false}}) {
        SCOPED_TRACE(c.what);
        g_opened.clear();
        CCtlAdFloat strip(&pane);
        ASSERT_TRUE(strip.CreateStrip(QRect(0, 0, 282, 20)));
        // The label covers x 4 to 271 and ends right where the close button starts at 272, so the
        // two never share a click.
        EXPECT_EQ(strip.m_lblText.geometry(), QRect(QPoint(4, 2), QPoint(282 - 10 - 1, 19)));
        EXPECT_EQ(strip.m_lblText.GetWindowText(), QString::fromUtf8("充值满100元送20元通话费"));
        EXPECT_EQ(strip.m_btnClose.geometry(), QRect(272, 2, 7, 6));
        EXPECT_EQ(Grab(&strip).pixelColor(1, 1), QColor(170, 170, 255));
        // The third case clicks at (2, 18), left of the label's first column at 4, so the strip
        // itself gets the press.
        if (std::string(c.what) == "label")
            Click(&strip.m_lblText);
        else if (std::string(c.what) == "button")
            Click(&strip.m_btnClose);
        else
            Click(&strip, QPoint(2, 18));
        if (c.removes)
            EXPECT_TRUE(WaitFor([&] { return !strip.IsWindow(); }));
        else
            Pump(std::chrono::milliseconds(300));
        EXPECT_EQ(g_opened.size(), c.opens ? 1u : 0u);
        if (c.opens) {
            // The encoded form is compared because it is what would be sent. The address already
            // has a query, so the account is joined with "&" after id=2. Only the start is
            // checked, which leaves room for further parameters.
            const QString link = g_opened[0].toString(QUrl::FullyEncoded);
            EXPECT_TRUE(
                link.startsWith("http://127.0.0.1:9/msg/strip.htm?id=2&account=10001&accountType=uid"))
                << link.toStdString();
        }
        EXPECT_EQ(!strip.IsWindow(), c.removes);
    }
}

// Values that could add a parameter are encoded; the session key never reaches the log.
TEST_F(WebDialogs, AddressesEncodeTheirValues)
{
    // A raw "&" would end the account value early and start a new parameter, and a "+" can be read
    // as a space. Both must therefore arrive percent-encoded. The checks below ask for the fully
    // decoded value, because the default form of queryItemValue may leave such characters encoded.
    LoggedIn("email", "a+b&c@example.com");
    const QUrl recharge(QString::fromStdString(RechargePageUrl()));
    const QUrlQuery q(recharge);
    EXPECT_EQ(recharge.path(), "/userAccountInfo.act");
    EXPECT_EQ(q.queryItemValue("account", QUrl::FullyDecoded), "a+b&c@example.com");
    EXPECT_EQ(q.queryItemValue("accountType"), "email");
    EXPECT_EQ(q.queryItemValue("sessionKey"), "SK-secret-1");
    EXPECT_EQ(q.queryItemValue("brandid"), "pl");
    EXPECT_EQ(q.queryItemValue("src"), "60");
    EXPECT_EQ(q.queryItemValue("psystem"), "window");
    // This address brings a query of its own: id must still read "1" after the tail is added.
    const QUrl tail(QString::fromStdString(AddAccountTail("http://h/msg/bubble.htm?id=1")));
    const QUrlQuery t(tail);
    EXPECT_EQ(t.queryItemValue("id"), "1");
    EXPECT_EQ(t.queryItemValue("account", QUrl::FullyDecoded), "a+b&c@example.com");
    // Parameter names are case-sensitive, and the two addresses differ: the recharge page gets
    // "sessionKey", the tail "sessionkey".
    EXPECT_EQ(t.queryItemValue("sessionkey"), "SK-secret-1");
    EXPECT_FALSE(t.queryItemValue("rand").isEmpty());
    const QUrl reg(QString::fromStdString(RegisterPageUrl()));
    EXPECT_EQ(reg.path(), "/registerForMobileForClient.act");
    EXPECT_EQ(QUrlQuery(reg).queryItemValue("invitedflag"), "1");

    OpenMain();
    // The recharge address carries the session key, as checked above, so opening the page gives
    // the log its chance to pick the key up. The log is read only after the loop has run for a
    // moment.
    main->ShowRecharge();
    main->ShowBubble();
    main->RunMainMenuCommand(205);
    Pump(std::chrono::milliseconds(50));
    EXPECT_EQ(Log().find("SK-secret-1"), std::string::npos);
}

// ---- Against the bundled local service, in a real web view ----

class WebPages : public WebDialogs
{
  protected:
    // The service's log goes into the client fixture's home directory, so that fixture comes
    // first. A skip leaves service null; TearDown still runs then, and resetting a null pointer
    // does nothing.
    void SetUp() override
    {
        WebDialogs::SetUp();
        if (!BundledService::Available())
            GTEST_SKIP() << "needs the bundled local service";
        // Each case on an address of its own: the cases run in parallel, each service with SIP on 19900.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // rfind with position 0 is a "starts with" test on the name of the running case. A name
        // with neither prefix falls through to the last address, so a further test needs a branch
        // of its own to avoid sharing it with the promotions test.
        const std::string host = name.rfind("Registration", 0) == 0 ? "127.0.19.1"
                                 : name.rfind("Bubble", 0) == 0     ? "127.0.19.4"
                                                                    : "127.0.19.5";
        service = std::make_unique<BundledService>(host, home.Path() + "/service.log");
        ASSERT_GT(service->Port(), 0);
        // Both endpoint pairs lead to the one service. This happens before the tests call
        // OpenMain, so the window starts out with these addresses.
        SetServiceEndpoints({service->Host(), service->Port(), service->Host(), service->Port()});
    }
    // The client is taken down while the service still runs, and the hooks go last. That order
    // differs from WebDialogs::TearDown, so that one is bypassed and its two hook resets are
    // repeated here.
    void TearDown() override
    {
        ClientFixture::TearDown();
        service.reset();
        CTrayIcon::SetTrayAvailableHook({});
        SetOpenUrlHook(nullptr);
    }
    // runJavaScript returns at once and delivers its value later through the callback, so the loop
    // is pumped until it comes, for at most 10 s. The value is turned into text (a count of 1
    // reads "1"), and without an answer in time the result is empty.
    static QString Run(QWebEnginePage *page, const QString &script)
    {
        QString result;
        bool done = false;
        page->runJavaScript(script, [&](const QVariant &v) {
            result = v.toString();
            done = true;
        });
        WaitFor([&] { return done; }, std::chrono::seconds(10));
        return result;
    }
    std::unique_ptr<BundledService> service;
};

TEST_F(WebPages, RegistrationSubmittedFillsTheLoginPane)
{
    OpenMain();
    main->ShowRegister();
    auto *dlg = qobject_cast<CDlgRegister *>(main->m_pDlgRegister);
    ASSERT_NE(dlg, nullptr);
    auto *page = qobject_cast<QWebEnginePage *>(dlg->m_web.page());
    // The script is asked again until the page has its one form, because setting the fields
    // earlier would find nothing to fill.
    ASSERT_TRUE(WaitFor([&] { return Run(page, "document.forms.length") == "1"; }, std::chrono::seconds(20)))
        << service->RequestLog();
    EXPECT_EQ(dlg->m_web.title(), QString::fromUtf8("用户注册"));
    // The closing 'sent' only gives the script a value to return; nothing reads it.
    Run(page, "document.querySelector('[name=account]').value='new.user@example.com';"
              "document.querySelector('[name=password]').value='abc12345';"
              "document.querySelector('[name=confirm]').value='abc12345';"
              "document.forms[0].submit(); 'sent'");
    ASSERT_TRUE(WaitFor([&] { return !dlg->IsWindow(); }, std::chrono::seconds(20))) << service->RequestLog();
    EXPECT_EQ(AccountBox(), QString("new.user@example.com"));
    // The password typed on the page is not carried over: the user has to enter it in the login
    // pane.
    EXPECT_TRUE(main->m_panLogin.m_editPassword.text().isEmpty());
    EXPECT_TRUE(main->m_panLogin.m_chkRemember.m_bChecked);
    EXPECT_TRUE(main->m_panLogin.m_chkAuto.m_bChecked);
    EXPECT_EQ(LoginState(), 0);
    // The form went to the service, which answered with the hand-back address (the dialog closes on the
    // redirect, so the hand-back page itself need not be fetched).
    const std::string requests = service->RequestLog();
    EXPECT_NE(requests.find("POST /register.act"), std::string::npos) << requests;
    EXPECT_NE(requests.find("-> 303"), std::string::npos) << requests;
}

TEST_F(WebPages, BubbleMessageOpensAfterItsDelayAndClosesAfterItsTime)
{
    OpenMain();
    LoggedIn("uid", "");
    const std::string base = "http://" + service->Host() + ":" + std::to_string(service->Port());
    {
        auto lock = g_session.Lock();
        SystemMessage &m = g_session.messages[0];
        m.category = "1";
        m.title = ToGbk(QString::fromUtf8("欢迎"));
        m.url = base + "/msg/bubble.htm?id=1";
        m.width = 300;
        m.height = 200;
        // Both times are in seconds: due to open 1 s after the request is done and to close 2 s
        // later, about 3 s in all. The lower bounds of 850 and 2700 ms leave room for early
        // timers.
        m.delay = 1;
        m.distime = 2;
    }
    const auto start = std::chrono::steady_clock::now();
    // Reports the request as finished by hand, with result 0. The client then acts on the message
    // set above, and its delay counts from here, so the start time is taken just before.
    main->OnRequestDone(RequestName::GetUserInfo, 0);
    ASSERT_TRUE(WaitFor([&] { return main->m_pDlgBubble != nullptr; }, std::chrono::seconds(4)));
    const auto opened = std::chrono::steady_clock::now() - start;
    EXPECT_GE(opened, std::chrono::milliseconds(850));
    auto *bubble = qobject_cast<CDlgBubble *>(main->m_pDlgBubble);
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(
        WaitFor([&] { return bubble->m_web.title() == QString::fromUtf8("欢迎"); }, std::chrono::seconds(15)))
        << bubble->m_web.title().toStdString();
    EXPECT_NE(service->RequestLog().find("/msg/bubble.htm?id=1&account=10001&accountType=uid"),
              std::string::npos);
    // When the display time runs out, the main window's pointer goes back to null as well, so the
    // member is what to watch here, not the bubble.
    ASSERT_TRUE(WaitFor([&] { return main->m_pDlgBubble == nullptr; }, std::chrono::seconds(5)));
    // Timers may fire a little early (coarse timers, up to 5 %).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2700));
}

TEST_F(WebPages, PromotionsTabShowsThePromotionsPage)
{
    OpenMain();
    auto *advert = main->MainPane()->findChild<CPanAdvert *>();
    ASSERT_NE(advert, nullptr);
    EXPECT_EQ(advert->m_web.geometry(), advert->rect());
    EXPECT_TRUE(advert->m_web.m_bBlockKeys);
    // Nothing loads before the main pane has been painted once (no browser, no web engine yet).
    EXPECT_EQ(advert->m_web.Browser(), nullptr);
    // Until the first paint the view only keeps the address it is to load, which is why it can be
    // checked while there is no browser.
    EXPECT_TRUE(advert->m_web.HeldAddress().contains("/yhhd.htm"))
        << advert->m_web.HeldAddress().toStdString();
    main->show();
    main->MainPane()->show();
    EXPECT_TRUE(WaitFor([&] { return advert->m_web.title() == QString::fromUtf8("优惠活动"); },
                        std::chrono::seconds(20)));

    // A log-out gives the main pane's pages back; the tab loads its page again when it shows next.
    main->Logout();
    // Covers each web view under the main pane, not just the promotions one.
    for (ZWeb *view : main->MainPane()->findChildren<ZWeb *>())
        EXPECT_EQ(view->Browser(), nullptr);
    main->MainPane()->show();
    // With the browsers gone, the title can come back only through a new load, which selecting the
    // tab in the shown pane sets off.
    static_cast<CPanMain *>(main->MainPane())->SelectTab(3);
    EXPECT_TRUE(WaitFor([&] { return advert->m_web.title() == QString::fromUtf8("优惠活动"); },
                        std::chrono::seconds(20)));
}

} // namespace

// The main window's own commands offscreen: creation, closing by log-in state and flags, the tray
// icon's notices, the menus' usage actions and pages, one instance of a popup, and stale notices.
#include <QApplication>
#include <QTimer>
#include <QUrl>

#include "client_fixture.h"
#include "modal_helpers.h"
#include "ui/dlg_about.h"
#include "ui/dlg_quit.h"
#include "ui/skin/skin_shell.h"
#include "ui/skin/ui_helpers.h"
#include "ui/tray_icon.h"

namespace {

// Pages handed to the open-URL hook, oldest first. It is global and outlives a test, so SetUp
// clears it, and the menu test clears it again before each command.
std::vector<QUrl> g_opened;

// A file that cannot be opened gives an empty string, so a caller's search for "Exec=" fails as an
// expectation and needs no check of its own.
std::string ReadDesktopFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool RecordUrl(const QUrl &url)
{
    g_opened.push_back(url);
    return true;
}

class MainWindow : public ClientFixture
{
  protected:
    // The hooks go in after the base set-up and before a test calls OpenMain, so the window finds
    // a tray from its creation on.
    void SetUp() override
    {
        ClientFixture::SetUp();
        g_opened.clear();
        SetOpenUrlHook(&RecordUrl);
        // These cases are the desktop with a tray (the one without: main_commands_test).
        CTrayIcon::SetTrayAvailableHook([] { return true; });
    }
    // The hooks are process-wide and would stay in force for the next test if they were left set.
    void TearDown() override
    {
        CTrayIcon::SetTrayAvailableHook({});
        SetOpenUrlHook(nullptr);
        ClientFixture::TearDown();
    }
    // Puts the session straight into state 2 with no request and no SDK event; the window is not
    // told, so what it shows does not follow by itself.
    void LoggedIn()
    {
        auto lock = g_session.Lock();
        g_session.loginState = 2;
        g_session.uid = "10001";
        g_session.accountType = "uid";
    }
    // Quitting saves the window's position; hiding does not.
    bool Quit() const
    {
        // Reads the file afresh into its own settings object, because g_settings in memory would
        // not show whether anything was saved. It relies on the caller having stored -1 as posX
        // beforehand.
        CSettings saved;
        saved.LoadSystemConfig(g_settings.systemPath);
        return saved.GetPos("posX") >= 0;
    }
};

TEST_F(MainWindow, Creation)
{
    // The position has to be set before OpenMain, since it is applied when the window is created.
    g_settings.SetPos("posX", 40);
    g_settings.SetPos("posY", 50);
    OpenMain();
    EXPECT_EQ(main->size(), QSize(284, 566));
    EXPECT_EQ(main->windowTitle(), QString::fromUtf8("帕洛网络电话"));
    EXPECT_TRUE(main->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(main->pos(), QPoint(40, 50));
    // The title buttons are laid out from the right: the close button ends 3 pixels short of the
    // 284 width, and the other two each touch the one on their right. The menu button has its
    // place even while hidden.
    EXPECT_EQ(main->m_btnClose.pos(), QPoint(284 - main->m_btnClose.width() - 3, 1));
    EXPECT_EQ(main->m_btnMin.pos(), QPoint(main->m_btnClose.x() - main->m_btnMin.width(), 1));
    EXPECT_EQ(main->m_btnMenu.pos(), QPoint(main->m_btnMin.x() - main->m_btnMenu.width(), 1));
    EXPECT_TRUE(main->m_btnMenu.isHidden());
    // The pane leaves a border of one pixel: 1 + 282 = 283 of 284 across and 28 + 537 = 565 of 566
    // down.
    EXPECT_EQ(main->MainPane()->geometry(), QRect(1, 28, 282, 537));
    EXPECT_TRUE(main->MainPane()->isHidden());
    EXPECT_EQ(main->TrayIconId(), 131);
    EXPECT_EQ(main->TrayTip(), QString::fromUtf8("帕洛网络电话 未登录"));
    EXPECT_EQ(g_settings.GetFlag("shortCut"), 1);
    const std::string desktop = ReadDesktopFile(home.Path() + "/Desktop/帕洛网络电话.desktop");
    EXPECT_NE(desktop.find("Exec="), std::string::npos) << desktop;
    // Enter and Esc on the window itself do nothing.
    main->OnOK();
    main->OnCancel();
    EXPECT_TRUE(main->IsWindow());
}

TEST_F(MainWindow, AutoStartEntryWhenAsked)
{
    g_settings.SetFlag(1, "autoStart");
    OpenMain();
    EXPECT_NE(ReadDesktopFile(home.Path() + "/.config/autostart/帕洛网络电话.desktop").find("Exec="),
              std::string::npos);
}

TEST_F(MainWindow, TrayIconBlinksWhileLoggingIn)
{
    OpenMain();
    {
        auto lock = g_session.Lock();
        g_session.loginState = 1;
    }
    // Each update while logging in moves one step between two icons, so the first and third match
    // and the second differs.
    std::vector<int> icons;
    for (int i = 0; i < 3; ++i) {
        main->UpdateTrayIcon();
        icons.push_back(main->TrayIconId());
    }
    EXPECT_NE(icons[0], icons[1]);
    EXPECT_EQ(icons[0], icons[2]);
    EXPECT_EQ(main->TrayTip(), QString::fromUtf8("帕洛网络电话 登录中"));
    {
        // The state is written directly, so UpdateTrayIcon must be called for the icon to follow.
        // With the account type "mobile" the tip is the mobile number.
        auto lock = g_session.Lock();
        g_session.loginState = 2;
        g_session.accountType = "mobile";
        g_session.mobile = "13800000000";
    }
    main->UpdateTrayIcon();
    EXPECT_EQ(main->TrayIconId(), 132);
    EXPECT_EQ(main->TrayTip(), QString::fromUtf8("13800000000"));
    main->CancelLogin();
    EXPECT_EQ(main->TrayIconId(), 131);
}

TEST_F(MainWindow, ClosingByStateAndFlags)
{
    struct Case
    {
        int loginState;
        int msgQuit;
        int quit;
        int dialogAnswer; // what the close choice answers (-1: it must not be asked)
        bool quits;
        bool hides;
    };
    // States 0 and 1 quit without asking, even with msgQuit set. In state 2 msgQuit decides
    // whether to ask; without it, quit chooses between quitting (1) and only hiding (0). When
    // asked, 0 hides, 1 quits and IDCANCEL leaves the window as it was.
    const Case cases[] = {
        {0, 1, 0, -1, true, true},         {1, 1, 0, -1, true, true}, {2, 0, 1, -1, true, true},
        {2, 0, 0, -1, false, true},        {2, 1, 0, 0, false, true}, {2, 1, 0, 1, true, true},
        {2, 1, 0, IDCANCEL, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.loginState << c.msgQuit << c.quit << c.dialogAnswer);
        // An earlier case may have saved a real position, so -1 is written to disk each time; a
        // value of 0 or more afterwards can then only come from this case's window.
        g_settings.SetPos("posX", -1);
        g_settings.SaveSystemConfig();
        OpenMain();
        {
            auto lock = g_session.Lock();
            g_session.loginState = c.loginState;
            g_session.uid = "10001";
        }
        // Loaded before the two flags are set, so the case's values are the last ones written.
        g_settings.LoadUserConfig(home.DataFolder() + "10001/userinfo.cfg");
        g_settings.SetFlag(static_cast<uint8_t>(c.msgQuit), "msgQuit");
        g_settings.SetFlag(static_cast<uint8_t>(c.quit), "quit");
        bool asked = false;
        // Answers the close choice once it runs (the first window's web views may hold the loop a while).
        QTimer answerer;
        // The dialog runs its own event loop inside the handling of WM_CLOSE, so the answer has to
        // come from a timer firing in that loop. A dialog that should not appear is answered too,
        // with -1, and then fails the check on asked instead of blocking the test.
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *quit = qobject_cast<CDlgQuit *>(w); quit != nullptr && quit->IsModalRunning()) {
                    asked = true;
                    quit->EndDialog(c.dialogAnswer);
                }
            }
        });
        answerer.start(20);
        main->PostMessage(WM_CLOSE);
        // After IDCANCEL the window never hides, so asked must end the wait as well. The short
        // pump that follows lets the rest of the closing run before the results are read.
        WaitFor([&] { return main->isHidden() || asked; });
        Pump(std::chrono::milliseconds(80));
        answerer.stop();
        EXPECT_EQ(asked, c.dialogAnswer != -1);
        EXPECT_EQ(Quit(), c.quits);
        EXPECT_EQ(main->isHidden(), c.hides);
        // The window goes before the session is reset, and the next case opens a new one.
        main.reset();
        g_session.ResetSession();
    }
}

TEST_F(MainWindow, TrayNotices)
{
    OpenMain();
    main->hide();
    // A notice with another icon's id is refused with 0 and leaves the window hidden; only the
    // window's own id is handled and shows it.
    EXPECT_EQ(main->OnTrayNotify(999, WM_LBUTTONDOWN), 0);
    EXPECT_TRUE(main->isHidden());
    EXPECT_EQ(main->OnTrayNotify(CDlgMain::kIdTrayIcon, WM_LBUTTONDOWN), 1);
    EXPECT_FALSE(main->isHidden());
    // The minimise button hides the window (it stays reachable through the tray).
    Click(&main->m_btnMin);
    EXPECT_TRUE(WaitFor([&] { return main->isHidden(); }));
    main->RunTrayCommand(104);
    EXPECT_FALSE(main->isHidden());
}

TEST_F(MainWindow, MenuCommandsRecordTheirActionsFirst)
{
    struct Case
    {
        int id;
        int action;
        const char *page; // the page opened in the browser, or null
    };
    const Case cases[] = {
        {201, ACT_MENU_INVITE, "yaoqing.htm"},
        {205, ACT_MENU_CALL_DETAILS, "callrecords.act"},
        {206, ACT_MENU_RECHARGE_RECORDS, "orderinfo.act"},
        {212, ACT_MENU_WEBSITE, "index.htm"},
        {213, ACT_MENU_HELP, "about/help.htm"},
        {214, ACT_MENU_ABOUT, nullptr},
    };
    OpenMain();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Emptied for each command, so a size of 1 below means that this command opened exactly
        // one page.
        g_opened.clear();
        main->RunMainMenuCommand(c.id);
        ASSERT_FALSE(g_actionLog.Records().empty());
        EXPECT_EQ(g_actionLog.Records().back().act, c.action);
        if (c.page != nullptr) {
            ASSERT_EQ(g_opened.size(), 1u);
            EXPECT_TRUE(g_opened[0].toString().contains(QString::fromUtf8(c.page)))
                << g_opened[0].toString().toStdString();
        }
    }
    // The tray menu records nothing.
    const std::size_t records = g_actionLog.Records().size();
    main->RunTrayCommand(100);
    EXPECT_EQ(g_actionLog.Records().size(), records);
    // The last command in the table, 214, names no page and g_opened was cleared before it, so the
    // single page here is the tray command's.
    EXPECT_EQ(g_opened.size(), 1u);
}

TEST_F(MainWindow, AboutBoxIsOneWindowCentredOverTheMain)
{
    OpenMain();
    main->move(100, 100);
    main->ShowAbout();
    ZDialog *first = main->m_pDlgAbout;
    ASSERT_NE(first, nullptr);
    // The box is wider than the window, so its left edge lies outside: (284 - 302) / 2 = -9 gives
    // x = 91. Down, (566 - 229) / 2 = 168 gives y = 268.
    EXPECT_EQ(first->pos(), QPoint(100 + (284 - 302) / 2, 100 + (566 - 229) / 2));
    // Closing only hides the box, which keeps the pointer valid and lets the second ShowAbout
    // bring back the same window.
    first->PostMessage(WM_CLOSE);
    EXPECT_TRUE(WaitFor([&] { return first->isHidden(); }));
    main->ShowAbout();
    EXPECT_EQ(main->m_pDlgAbout, first);
    EXPECT_FALSE(first->isHidden());
    // Log-out keeps the about box.
    LoggedIn();
    main->Logout();
    EXPECT_EQ(main->m_pDlgAbout, first);
}

// A result posted by a run that was abandoned meanwhile reaches the window and is dropped.
TEST_F(MainWindow, StaleNoticesAreDropped)
{
    OpenMain();
    Notice stale;
    stale.msg = WM_REQUEST_DONE;
    stale.lParam = 0;
    // No run started here has this number. Were the notice accepted, the result would leave a
    // "taskname=Login" line in the log.
    stale.run = 12345;
    stale.name = RequestName::Login;
    main->PostMessage(WM_REQUEST_DONE, 0, 0, MessageData(stale));
    Notice detect;
    detect.msg = WM_DETECT_DONE;
    detect.run = 12346;
    main->PostMessage(WM_DETECT_DONE, 0, 1, MessageData(detect));
    // The absences below mean something only once both posted messages have been delivered.
    Pump(std::chrono::milliseconds(50));
    EXPECT_EQ(Log().find("taskname=Login"), std::string::npos);
    EXPECT_FALSE(g_detector.Running());
    EXPECT_TRUE(boxes.empty());
}

} // namespace

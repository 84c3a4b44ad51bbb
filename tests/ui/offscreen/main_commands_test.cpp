// The main window's window commands offscreen, beyond what dlg_main_test covers: quitting during a call
// (No keeps everything, Yes hangs up, logs out and saves the position), the tray icon's blink on its own
// timer, the tip rules, a desktop without a tray (minimised, never hidden, logged once), "更改账号" during
// a call, and one recharge and one settings window, centred again on each opening.
#include <QApplication>
#include <QElapsedTimer>
#include <QUrl>

#include "client_fixture.h"
#include "ui/dlg_recharge.h"
#include "ui/skin/skin_shell.h"
#include "ui/skin/ui_helpers.h"
#include "ui/tray_icon.h"

namespace {

// Takes the place of opening an address: it drops the address and reports success, so no test
// starts a browser.
bool IgnoreUrl(const QUrl &)
{
    return true;
}

// Runs the main window's commands against a fake SDK, with the session and the call state set by
// hand instead of by a real log-in or call. The hooks and g_nCallState are global, so TearDown
// puts them back before the next test.
class MainCommands : public ClientFixture
{
  protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        SetOpenUrlHook(&IgnoreUrl);
        // The lambda reads trayAvailable at each query, so a test can change it after SetUp. It
        // holds a pointer to this fixture and has to be removed before the fixture is gone.
        CTrayIcon::SetTrayAvailableHook([this] { return trayAvailable; });
    }
    void TearDown() override
    {
        g_nCallState.store(PHONE_NONE);
        CTrayIcon::SetTrayAvailableHook({});
        SetOpenUrlHook(nullptr);
        ClientFixture::TearDown();
    }
    // Writes the session without telling the window, so a test that looks at the tray calls
    // UpdateTrayIcon afterwards. The lock ends with the function.
    void LoggedIn(const char *accountType = "uid")
    {
        auto lock = g_session.Lock();
        g_session.loginState = 2;
        g_session.uid = "10001";
        g_session.accountType = accountType;
    }
    int SavedPosX() const
    {
        CSettings saved;
        saved.LoadSystemConfig(g_settings.systemPath);
        return saved.GetPos("posX");
    }
    bool trayAvailable = true;
};

TEST_F(MainCommands, QuittingDuringACallAsksFirst)
{
    struct Case
    {
        int answer;
        bool quits;
    };
    // "No" has to run first: the log is not cleared between the rounds, and the "Logout!" of a
    // "Yes" round would still be found in it.
    for (const Case c : {Case{IDNO, false}, Case{IDYES, true}}) {
        SCOPED_TRACE(c.answer);
        // A known value in the file, so that an unchanged -1 proves "No" saved nothing, while
        // "Yes" replaces it with the window's x.
        g_settings.SetPos("posX", -1);
        g_settings.SaveSystemConfig();
        fake_sdk::ClearCalls();
        boxes.clear();
        OpenMain();
        main->move(60, 70);
        LoggedIn();
        g_nCallState.store(PHONE_TALKING);
        answer = c.answer;
        main->QuitApp();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], QString::fromUtf8("正在通话中...\n是否退出?"));
        EXPECT_EQ(boxTypes[0], MB_YESNO);
        EXPECT_EQ(Called("SP_hangup_call"), c.quits);
        EXPECT_EQ(LoginState() == 0, c.quits);
        EXPECT_EQ(Log().find("Logout!") != std::string::npos, c.quits);
        EXPECT_EQ(SavedPosX(), c.quits ? main->x() : -1);
        EXPECT_EQ(main->isHidden(), c.quits); // the modal run ends (a modeless window is hidden)
        if (!c.quits) {
            EXPECT_EQ(g_nCallState.load(), PHONE_TALKING);
            EXPECT_TRUE(main->IsWindow());
        }
        // The window goes first, then the call state and the session. After "No" the call still
        // counts as running and would otherwise leak into the next round.
        main.reset();
        g_nCallState.store(PHONE_NONE);
        g_session.ResetSession();
    }
}

TEST_F(MainCommands, ChangingTheAccountDuringACallAsksFirst)
{
    OpenMain();
    LoggedIn();
    g_nCallState.store(PHONE_CALLING);
    answer = IDNO;
    // Command 216 is the menu's "更改账号". The first pass answers "No" and must leave the log-in and
    // the call as they are, so the second pass starts from the same state.
    main->RunMainMenuCommand(216);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(LoginState(), 2);
    EXPECT_FALSE(Called("SP_hangup_call"));
    answer = IDYES;
    main->RunMainMenuCommand(216);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(Called("SP_hangup_call"));
    EXPECT_EQ(LoginState(), 0);
    EXPECT_FALSE(main->isHidden()); // only the account changes: the login pane shows
}

// The blink runs on timer 106 by itself: 132 first, then 131 about 800 ms later, and back.
TEST_F(MainCommands, TrayIconBlinksOnItsTimer)
{
    OpenMain();
    {
        auto lock = g_session.Lock();
        g_session.loginState = 1;
    }
    main->UpdateTrayIcon();
    // Either picture is accepted as the start, and the expected sequence is derived from it.
    const int first = main->TrayIconId();
    QElapsedTimer clock;
    clock.start();
    std::vector<int> seen{first};
    ASSERT_TRUE(WaitFor(
        [&] {
            // Notes changes, not polls: three entries mean the icon has changed twice, for example
            // 132, 131, 132.
            if (main->TrayIconId() != seen.back())
                seen.push_back(main->TrayIconId());
            return seen.size() == 3;
        },
        std::chrono::seconds(4)));
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(seen[1], first == 132 ? 131 : 132);
    EXPECT_EQ(seen[2], first);
    // Two steps of 800 ms, accepted from 1500 ms up to 2800 ms: a little early for timer
    // precision, much later for a busy machine.
    EXPECT_GE(elapsed, 2 * 800 - 100);
    EXPECT_LT(elapsed, 2 * 800 + 1200);
    // A successful log-in stops it at 132.
    LoggedIn();
    main->UpdateTrayIcon();
    // Longer than one 800 ms step, so a blink that was still running would have changed the icon
    // by now.
    Pump(std::chrono::milliseconds(1000));
    EXPECT_EQ(main->TrayIconId(), 132);
}

TEST_F(MainCommands, TrayTipRules)
{
    struct Case
    {
        const char *accountType;
        std::string uid, mobile, email;
        std::string tip; // UTF-8
    };
    // 140 letters and the 12 characters of "@example.com" make 152, so the 127-byte limit cuts
    // inside the letters.
    const std::string longEmail = std::string(140, 'a') + "@example.com";
    const Case cases[] = {
        {"mobile", "10001", "13800000000", "", "13800000000"},
        {"email", "10001", "", "a+b&c@example.com", "a+b&c@example.com"},
        {"uid", "10001", "13800000000", "x@example.com", "10001"},
        {"email", "10001", "", longEmail, longEmail.substr(0, 127)},
    };
    OpenMain();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tip);
        {
            auto lock = g_session.Lock();
            g_session.loginState = 2;
            g_session.accountType = c.accountType;
            g_session.uid = c.uid;
            g_session.mobile = c.mobile;
            g_session.email = c.email;
        }
        main->UpdateTrayIcon();
        EXPECT_EQ(main->TrayTip().toStdString(), c.tip);
        EXPECT_EQ(main->TrayIconId(), 132);
    }
    // A product name whose tip would pass 127 bytes is cut on a whole GBK character.
    const std::string name = g_session.productName;
    // 140 bytes in GBK. The limit of 127 has room for 63 whole characters, 126 bytes; the 64th
    // would be split in half.
    g_session.productName = ToGbk(QString(70, QChar(0x5E15))); // 70 × "帕", two bytes each
    {
        auto lock = g_session.Lock();
        g_session.loginState = 0;
    }
    main->UpdateTrayIcon();
    // Put back before the check, as g_session outlives this test; the tip has already been built.
    g_session.productName = name;
    EXPECT_EQ(main->TrayTip(), QString(63, QChar(0x5E15)));
}

TEST_F(MainCommands, WithoutATrayTheWindowIsMinimisedNeverHidden)
{
    trayAvailable = false;
    OpenMain();
    LoggedIn();
    // With both flags at 0 a WM_CLOSE puts the window away instead of ending the program.
    g_settings.SetFlag(0, "msgQuit");
    g_settings.SetFlag(0, "quit");
    Click(&main->m_btnMin);
    ASSERT_TRUE(WaitFor([&] { return main->isMinimized(); }));
    EXPECT_FALSE(main->isHidden());
    main->RestoreWindow();
    EXPECT_FALSE(main->isMinimized());
    main->PostMessage(WM_CLOSE);
    ASSERT_TRUE(WaitFor([&] { return main->isMinimized(); }));
    EXPECT_FALSE(main->isHidden());
    EXPECT_TRUE(main->IsWindow());
    const std::string log = Log();
    const std::string line = "the desktop shows no tray icon";
    const std::size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // The window was minimised twice, by button and by close, so a second line would turn up when
    // the search goes on behind the first.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said once";
}

TEST_F(MainCommands, WithATrayTheMinimiseButtonHides)
{
    OpenMain();
    Click(&main->m_btnMin);
    ASSERT_TRUE(WaitFor([&] { return main->isHidden(); }));
    EXPECT_EQ(main->OnTrayNotify(CDlgMain::kIdTrayIcon, WM_LBUTTONDOWN), 1);
    EXPECT_FALSE(main->isHidden());
}

TEST_F(MainCommands, PopupsAreOneWindowCentredOnEachOpening)
{
    OpenMain();
    LoggedIn();
    main->move(200, 120);
    const QRect m = main->frameGeometry();
    auto centred = [&](QWidget *w) {
        const QRect own = w->frameGeometry();
        // Half of the size difference on each axis, measured with the window frames. A popup
        // larger than the main window gets a negative offset and sticks out on both sides.
        return own.topLeft() ==
               QPoint(m.left() + (m.width() - own.width()) / 2, m.top() + (m.height() - own.height()) / 2);
    };
    main->ShowSettings();
    ZDialog *settings = main->m_pDlgSetMain;
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(centred(settings));
    // Moved away on purpose: the same window must be centred again, not merely raised.
    settings->move(5, 5);
    main->ShowSettings();
    EXPECT_EQ(main->m_pDlgSetMain, settings);
    EXPECT_TRUE(centred(settings));

    main->ShowRecharge();
    auto *recharge = qobject_cast<CDlgRecharge *>(main->m_pDlgRecharge);
    ASSERT_NE(recharge, nullptr);
    EXPECT_EQ(recharge->size(), QSize(502, 349));
    EXPECT_TRUE(centred(recharge));
    EXPECT_EQ(g_actionLog.Records().back().act, ACT_RECHARGE_DIALOG);
    main->ShowRecharge();
    EXPECT_EQ(main->m_pDlgRecharge, recharge);
    // Once its window is gone, the next opening makes a new one.
    recharge->SendMessage(WM_CLOSE);
    EXPECT_FALSE(recharge->IsWindow());
    main->ShowRecharge();
    ASSERT_NE(main->m_pDlgRecharge, nullptr);
    // The pointer is not compared with the old one, because a new object may get the same address;
    // a live window is the proof.
    EXPECT_TRUE(main->m_pDlgRecharge->IsWindow());
    EXPECT_TRUE(centred(main->m_pDlgRecharge));
}

} // namespace

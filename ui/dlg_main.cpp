/*
 * The main window carries a session from log-in to log-out and owns the tray icon, the popups and
 * the timers. Log-in is a chain of asynchronous steps: StartLogin sends the request, its success
 * starts the server detector, the detector's best server is used to register the phone, and the
 * registration report leads to OnLoggedIn. Each step reports back as a window message through
 * OnMessage, which drops answers of runs that are no longer current. CancelLogin unwinds the chain
 * from any step, and Logout ends an established session. The log-in state in g_session, read and
 * written under its lock, decides how late reports, the tray icon and closing are handled.
 */
#include "ui/dlg_main.h"

#include <climits>
#include <cstdio>
#include <ctime>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "data/action_log.h"
#include "data/folders.h"
#include "data/local_store.h"
#include "data/logger.h"
#include "data/session_info.h"
#include "data/settings.h"
#include "data/shared_routines.h"
#include "service/notify_sink.h"
#include "service/server_detector.h"
#include "service/web_url.h"
#include "ui/dlg_about.h"
#include "ui/dlg_msg_box.h"
#include "ui/dlg_quit.h"
#include "ui/forced_update.h"
#include "ui/app_globals.h"
#include "ui/phone_bridge.h"
#include "ui/qt_text.h"
#include "ui/save_failure_notice.h"
#include "ui/skin/skin_shell.h"
#include "ui/skin/zweb.h"
#include "ui/tray_icon.h"
#include "ui/window_sink.h"

namespace {

// The main window while it exists (MainWindow()).
CDlgMain *s_mainWindow = nullptr;

// Alternates the tray icon while logging in.
bool g_bTrayBlink = false;

// The longest tray tip: 127 bytes of GBK.
QString TrayTipText(const std::string &gbk)
{
    return FromGbk(CutGbk(gbk, 127));
}

int LoginState()
{
    // The value is a copy: the state may change once the lock is released, so callers act on it at
    // once.
    auto lock = g_session.Lock();
    return g_session.loginState;
}

void SetLoginState(int state)
{
    auto lock = g_session.Lock();
    g_session.loginState = state;
}

// A saved position inside one of the screens (a removed monitor must not leave the window out of reach).
bool OnSomeScreen(QPoint topLeft)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        // Only the top left corner is tested. For an available area of 1920 by 1040 at the origin,
        // x may run from -20 to 1899 and y from 0 to 1019, which leaves a strip of the caption
        // within reach.
        if (screen->availableGeometry().adjusted(-20, 0, -20, -20).contains(topLeft))
            return true;
    }
    return false;
}

} // namespace

QWidget *MainWindow()
{
    return s_mainWindow;
}

CDlgMain::CDlgMain() : ZDialog(nullptr, 282, 537), m_panLogin(this)
{
    // Caption 28 and border 1 are the same numbers OnInitDialog uses to place the panes; change
    // them together.
    m_nCaptionHeight = 28;
    m_nBorder = 1;
    s_mainWindow = this;
    LoginPaneLinks login;
    login.startLogin = [this] { StartLogin(); };
    login.cancelLogin = [this] { CancelLogin(); };
    login.showRegister = [this] { ShowRegister(); };
    m_panLogin.SetLinks(std::move(login));
}

CDlgMain::~CDlgMain()
{
    RemoveSaveFailureNotice();
    g_localStore.WaitForSaves(); // what is due reaches the disk before the client goes
    RemoveTrayIcon();
    // The array holds the addresses of the members, so that each member itself is cleared after
    // its popup is deleted. Deleting an empty slot does nothing.
    for (ZDialog **slot :
         {&m_pDlgAbout, &m_pDlgBubble, &m_pDlgDownload, &m_pDlgRecharge, &m_pDlgRegister, &m_pDlgSetMain}) {
        delete *slot;
        *slot = nullptr;
    }
    // Cleared only if it still names this window, so that another instance's entry would survive.
    if (s_mainWindow == this)
        s_mainWindow = nullptr;
}

bool CDlgMain::OnInitDialog()
{
    ZDialog::OnInitDialog();
    InstallSaveFailureNotice();
    SetTitleFont(QString::fromUtf8("微软雅黑"));
    SetTopmost(true);

    const std::string productName = g_session.productName;
    std::string program;
    std::string folder;
    SplitModulePath(program, folder);
    const std::string target = folder + program;
    const std::string linkName = productName + ".desktop";
    const std::string desktop = GetDesktopPath();
    if (!desktop.empty() && !program.empty())
        CreateShortcut(desktop + linkName, target);
    g_settings.SetFlag(1, kFlagShortCut);
    if (g_settings.GetFlag(kFlagAutoStart) != 0) {
        const std::string startup = GetStartupPath();
        if (!startup.empty() && !program.empty())
            CreateShortcut(startup + linkName, target);
    }

    const int posY = g_settings.GetPos(kPosY);
    const int posX = g_settings.GetPos(kPosX);
    // The saved position counts only if both coordinates are zero or more and a screen still holds
    // it; otherwise the window stays where it was placed by default.
    if (posY >= 0 && posX >= 0 && OnSomeScreen(QPoint(posX, posY)))
        MoveWindowTo(this, posX, posY);
    g_settings.SaveSystemConfig();

    m_reqReportBefore.Start(GetSafeHwnd(), RequestName::ReportInfoBefore);

    const QIcon icon(QStringLiteral(":/ICON/128"));
    setWindowIcon(icon);
    setWindowTitle(QString::fromUtf8("帕洛网络电话"));

    m_btnClose.Create(QString(), QRect(0, 0, 1, 1), this, kIdClose);
    m_btnClose.SetImage(192);
    m_btnClose.SetToolTip(QString::fromUtf8("关闭"));
    m_btnMin.Create(QString(), QRect(0, 0, 1, 1), this, kIdMin);
    m_btnMin.SetImage(166);
    m_btnMin.SetToolTip(QString::fromUtf8("最小化"));
    m_btnMenu.Create(QString(), QRect(0, 0, 1, 1), this, kIdMenu);
    m_btnMenu.SetImage(167);
    m_btnMenu.SetToolTip(QString::fromUtf8("菜单"));
    // Laid out from right to left, each button against its neighbour. This comes after SetImage
    // because the positions use the buttons' widths.
    m_btnClose.move(width() - m_btnClose.width() - 3, 1);
    m_btnMin.move(m_btnClose.x() - m_btnMin.width(), 1);
    m_btnMenu.move(m_btnMin.x() - m_btnMenu.width(), 1);
    connect(&m_btnMenu, &QAbstractButton::clicked, this, [this] { OnMenuButton(); });

    // The panes fill what the caption and the border leave: in a window of 282 by 537 that is left
    // 1, top 28, right 281 and bottom 536.
    RECT rc;
    rc.left = 1;
    rc.top = 28;
    rc.right = width() - 1;
    rc.bottom = height() - 1;
    CreateMainPane(rc);
    m_panLogin.m_rcPane = rc;
    m_panLogin.Create(this);
    m_panLogin.setFocus();

    AddTrayIcon(FromGbk(productName) + QString::fromUtf8(" 未登录"));

    ShowLoginPane();
    return true;
}

void CDlgMain::ShowLoginPane()
{
    m_panLogin.show();
    // The main pane may not exist yet, hence the test. The menu button goes with that pane and
    // comes back in OnLoggedIn.
    if (m_pPanMain)
        m_pPanMain->hide();
    m_btnMenu.hide();
    m_panLogin.setFocus();
}

void CDlgMain::SetTopmost(bool topmost)
{
    // Before the native window exists the flag is set in any case; afterwards an unchanged flag is
    // left alone, which spares the window a needless hide and show.
    if (testAttribute(Qt::WA_WState_Created) && windowFlags().testFlag(Qt::WindowStaysOnTopHint) == topmost)
        return;
    // Qt hides a window whose flags change, so visibility and position are noted first and
    // restored afterwards. A window that was hidden stays hidden.
    const bool shown = isVisible();
    const QPoint at = pos();
    setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    if (shown) {
        move(at);
        show();
    }
}

// ---- Messages ----

bool CDlgMain::StaleNotice(const MessageData &data, UINT msg) const
{
    // Tells whether an answer belongs to an abandoned or replaced run. A message without a notice
    // cannot be matched to a run and counts as not stale.
    const Notice *notice = NoticeOf(data);
    if (notice == nullptr)
        return false;
    // The detector numbers its runs itself; the other answers are compared with the request object
    // of their name.
    if (msg == WM_DETECT_DONE)
        return !g_detector.IsCurrent(notice->run);
    const RequestName name = notice->name;
    const CServiceRequest *request = nullptr;
    if (name == RequestName::Login)
        request = &m_reqLogin;
    else if (name == RequestName::ReportInfoBefore)
        request = &m_reqReportBefore;
    else if (name == RequestName::ReportInfoAfter)
        request = &m_reqReportAfter;
    else if (name == RequestName::GetUserInfo)
        request = &m_reqUserInfo;
    else if (name == RequestName::Balance)
        request = &m_reqBalance;
    // A name that matches none of this window's requests is stale too, so a new request has to be
    // added to the chain above or its answers are dropped.
    return request == nullptr || !request->IsCurrent(notice->run);
}

LRESULT CDlgMain::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data)
{
    switch (msg) {
    case WM_REQUEST_DONE: {
        if (StaleNotice(data, msg))
            return 0;
        const Notice *notice = NoticeOf(data);
        // Without a notice the name is None, and OnRequestDone then does no more than write the
        // log line.
        OnRequestDone(notice != nullptr ? notice->name : RequestName::None, static_cast<int>(lParam));
        return 0;
    }
    case WM_DETECT_DONE:
        if (!StaleNotice(data, msg))
            OnDetectDone(wParam, lParam);
        return 0;
    // These reports carry no run to check, so OnCallState compares them with the log-in state
    // instead.
    case WM_CALL_STATE:
        OnCallState(static_cast<int>(wParam), static_cast<int>(lParam));
        return 0;
    case WM_TRAY_NOTIFY:
        return OnTrayNotify(wParam, lParam);
    // The desktop session is ending, so the quit asks nothing, even during a call.
    case WM_END_SESSION_QUIT:
        QuitApp(false);
        return 0;
    default:
        return ZDialog::OnMessage(msg, wParam, lParam, data);
    }
}

// ---- Log-in ----

void CDlgMain::StartLogin()
{
    g_actionLog.StartTimer();
    DeletePopup(m_pDlgRegister);
    // Set before UpdateTrayIcon, which reads the state and starts the blinking because of it.
    SetLoginState(kLoggingIn);
    UpdateTrayIcon();
    m_panLogin.SetView(LOGIN_VIEW_BUSY);
    ShowLoginPane();
    // One timeout spans the whole chain, repeated requests, detection and registration included.
    // OnLoggedIn and CancelLogin stop it.
    SetTimer(TIMER_LOGIN, static_cast<UINT>(m_nLoginTimeoutMs));
    m_reqLogin.Start(GetSafeHwnd(), RequestName::Login);
}

void CDlgMain::OnRequestDone(RequestName name, int result)
{
    g_logger.Write("taskname=%s, result=%d, num=%d", RequestNameText(name), result, m_nLoginFails);
    if (name == RequestName::Login) {
        if (result == 0) {
            m_nLoginFails = 0;
            g_detector.Start(GetSafeHwnd());
            return;
        }
        m_nLoginFails += 1;
        // While the count is below 3 the request is sent again without a word to the user. The
        // log-in timer is not restarted, so the attempts share one timeout.
        if (m_nLoginFails < 3) {
            m_reqLogin.Start(GetSafeHwnd(), RequestName::Login);
            return;
        }
        // The log-in is undone before the box opens, so the window behind it already shows the
        // input view while the user reads.
        CancelLogin();
        ShowMsgBoxGbk(MB_OK, GetResultText(result));
    } else if (name == RequestName::Balance) {
        if (result == 0)
            m_pPanMain->ShowAccountInfo();
    } else if (name == RequestName::GetUserInfo) {
        SystemMessage bubble;
        SystemMessage strip;
        SystemMessage page;
        {
            // The messages are copied under the lock and used after it is released. Index and
            // category differ: message 0 is the bubble and needs category "1", message 1 the strip
            // with "0", message 2 the page with "2". Another category leaves that message unused.
            auto lock = g_session.Lock();
            bubble = g_session.messages[0];
            strip = g_session.messages[1];
            page = g_session.messages[2];
        }
        if (strip.category == "0")
            SetTimer(TIMER_AD, static_cast<UINT>(ClampSecondsToMs(strip.delay)));
        if (bubble.category == "1")
            SetTimer(TIMER_BUBBLE, static_cast<UINT>(ClampSecondsToMs(bubble.delay)));
        if (page.category == "2")
            m_pPanMain->LoadPromotionPage();
    }
}

void CDlgMain::OnDetectDone(WPARAM wParam, LPARAM lParam)
{
    if (lParam == 0) {
        const std::vector<ServerEntry> servers = g_detector.Servers();
        const int best = g_detector.Best();
        // Best is an index into the list; a negative one or one past the end means no usable
        // server and ends the log-in like a failed detection.
        if (best < 0 || best >= static_cast<int>(servers.size())) {
            CancelLogin();
            ShowMsgBox(MB_OK, QString::fromUtf8("登录失败!(det%1)").arg(static_cast<int>(wParam)));
            return;
        }
        const ServerEntry &entry = servers[static_cast<std::size_t>(best)];
        char server[96] = {};
        std::snprintf(server, sizeof server, "%s:%d", entry.ip, entry.port);
        std::string uid;
        std::string password;
        {
            auto lock = g_session.Lock();
            uid = g_session.uid;
            password = g_session.password;
        }
        // The outcome is not known here: it comes back as WM_CALL_STATE with REASON_REGISTERED or
        // REASON_REGISTER_FAILED. The credentials were copied so that the session lock is not held
        // during this call.
        PhoneRegister(GetSafeHwnd(), server, uid, password);
        return;
    }
    CancelLogin();
    ShowMsgBox(MB_OK, QString::fromUtf8("登录失败!(det%1)").arg(static_cast<int>(wParam)));
}

void CDlgMain::OnCallState(int state, int reason)
{
    (void)state;
    // The reason alone decides; the state is not used.
    switch (reason) {
    case REASON_REGISTERED:
        // A registration that outlived its log-in (cancelled, timed out) must not log in a reset session.
        if (LoginState() != kLoggingIn) {
            g_logger.Write("registered outside a log-in, unregistering");
            PhoneUnregister();
            return;
        }
        OnLoggedIn();
        return;
    case REASON_REGISTER_FAILED:
        // A failure reported outside a log-in is ignored, as CancelLogin would otherwise reset a
        // session that is already established.
        if (LoginState() != kLoggingIn)
            return;
        CancelLogin();
        ShowMsgBox(MB_OK, QString::fromUtf8("登陆失败(sip)"));
        return;
    // These reasons change nothing on screen; a reason not listed in this switch goes to the main
    // pane.
    case 0:
    case 1:
    case REASON_UNREGISTERED:
    case 5:
    case 6:
        return;
    default:
        // EndCallBeforeLeaving has already shown this hang-up, so one report is swallowed for each
        // one it counted. Further local hang-ups are shown as usual.
        if (reason == REASON_LOCAL_HANGUP && m_nSkipLocalHangup > 0) {
            --m_nSkipLocalHangup;
            return;
        }
        m_pPanMain->ShowCallState(reason);
        return;
    }
}

void CDlgMain::OnLoggedIn()
{
    // Log-in measurements: the moment the registration is through, on the monotonic clock.
    if (qEnvironmentVariableIsSet("PL_STARTUP_TIMING")) {
        // Seconds and nanoseconds become milliseconds: 12 s and 345678901 ns give 12345.
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::fprintf(stderr, "PL_TIMING logged_in %lld\n",
                     static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    }
    g_actionLog.Record(ACT_LOGIN_SUCCESS);
    m_panLogin.SaveAccount();

    std::string uid;
    {
        auto lock = g_session.Lock();
        uid = g_session.uid;
    }
    const std::string folder = GetSubscriberPath(uid);
    if (folder.empty()) {
        // The service named no usable account number: nothing may be read or written for it.
        CancelLogin();
        ShowMsgBoxGbk(MB_OK, GetResultText(RESULT_UNREADABLE));
        return;
    }
    // The account's files are loaded before the flags below are written and read, so that loading
    // cannot overwrite the forced-update flag and a loaded topmost setting takes effect.
    g_settings.LoadUserConfig(folder + "userinfo.cfg");
    g_localStore.LoadContacts(folder + "contact.dat");
    g_localStore.LoadHistory(folder + "history.dat");

    bool forced = false;
    {
        auto lock = g_session.Lock();
        // An update is forced only if a version and a download address are both known and the kind
        // is 2; otherwise the flag is cleared.
        forced =
            !g_session.latestVersion.empty() && !g_session.downloadUrl.empty() && g_session.updateKind == 2;
    }
    g_settings.SetFlag(forced ? 1 : 0, kFlagForceUpdate);
    SetTopmost(g_settings.GetFlag(kFlagForground) != 0);

    m_reqReportAfter.Start(GetSafeHwnd(), RequestName::ReportInfoAfter);
    m_reqUserInfo.Start(GetSafeHwnd(), RequestName::GetUserInfo);
    // The timeout ends here, so it cannot cancel a log-in that has succeeded. The state changes
    // before UpdateTrayIcon, which then stops blinking and shows the login name.
    KillTimer(TIMER_LOGIN);
    SetLoginState(kLoggedIn);
    UpdateTrayIcon();
    m_pPanMain->m_panCall.ResetPane();
    m_pPanMain->ShowAccountInfo();

    m_panLogin.hide();
    if (m_pPanMain) {
        m_pPanMain->show();
        m_pPanMain->setFocus();
    }
    m_btnMenu.show();
    // The hidden login pane goes back to its input view now, ready for the next time it is shown.
    m_panLogin.SetView(LOGIN_VIEW_INPUT);
    m_pPanMain->SelectTab(CPanMain::kTabCall);
}

void CDlgMain::CancelLogin()
{
    // The request and the detector are dropped first, so that their late answers are stale when
    // they arrive. The session is reset before UpdateTrayIcon, which takes its icon and tip from
    // the session.
    m_reqLogin.Abandon();
    g_detector.Clear();
    PhoneUnregister();
    g_logger.Write("LoginCancel!");
    KillTimer(TIMER_LOGIN);
    g_session.ResetSession();
    UpdateTrayIcon();
    m_panLogin.SetView(LOGIN_VIEW_INPUT);
    ShowLoginPane();
}

void CDlgMain::EndCallBeforeLeaving()
{
    // The pane is told of the hang-up at once, because the phone's own report may come only after
    // the session has been left. The counter makes OnCallState skip that report; it is raised only
    // if PhoneHangup returned true.
    if (PhoneHangup()) {
        ++m_nSkipLocalHangup;
        m_pPanMain->ShowCallState(REASON_LOCAL_HANGUP);
    }
}

void CDlgMain::Logout()
{
    // The question comes before anything is changed, so a "no" leaves the call and the session as
    // they were.
    if (g_nCallState.load() >= PHONE_CALLING) {
        if (ShowMsgBox(MB_YESNO, QString::fromUtf8("正在通话中...\n是否退出?")) == IDNO)
            return;
        EndCallBeforeLeaving();
    }
    // Settings, contacts and history are saved while the session still stands; it is reset further
    // down.
    g_settings.SaveUserConfig();
    g_localStore.SaveContacts();
    g_localStore.SaveHistory();
    PhoneUnregister();
    for (CServiceRequest *request :
         {&m_reqReportBefore, &m_reqLogin, &m_reqReportAfter, &m_reqUserInfo, &m_reqBalance})
        request->Abandon();
    g_logger.Write("Logout!");
    m_pPanMain->m_panCall.HideAdFloat();
    // The server's messages belong to the session that ends.
    for (UINT id : {TIMER_BUBBLE, TIMER_BUBBLE_END, TIMER_AD, TIMER_AD_END})
        KillTimer(id);
    // DeletePopup empties each slot. The about dialog is not in this list, so it may stay open
    // across a log-out.
    for (ZDialog **slot : {&m_pDlgBubble, &m_pDlgRecharge, &m_pDlgDownload, &m_pDlgRegister, &m_pDlgSetMain})
        DeletePopup(*slot);
    g_session.ResetSession();
    UpdateTrayIcon();
    m_panLogin.SetView(LOGIN_VIEW_INPUT);
    ShowLoginPane();
    // The main pane's pages go with the session (they load again when it shows): logged out, the client
    // keeps no page process.
    if (m_pPanMain) {
        for (ZWeb *view : m_pPanMain->findChildren<ZWeb *>())
            view->ReleasePage();
    }
}

void CDlgMain::QueryBalance()
{
    m_reqBalance.Start(GetSafeHwnd(), RequestName::Balance);
}

int CDlgMain::ClampSecondsToMs(int seconds)
{
    // Keeps the product within int. The limit is 2147483 seconds, which gives 2147483000 ms;
    // 2147484 would overflow and yields INT_MAX instead. Zero and negative values give 0, so the
    // callers' cast to UINT never sees a negative number.
    if (seconds <= 0)
        return 0;
    if (seconds > INT_MAX / 1000)
        return INT_MAX;
    return seconds * 1000;
}

void CDlgMain::OnTimer(UINT id)
{
    switch (id) {
    case TIMER_LOGIN:
        CancelLogin();
        KillTimer(TIMER_LOGIN);
        ShowMsgBox(MB_OK, QString::fromUtf8("登录超时!"));
        break;
    case TIMER_BUBBLE: {
        ShowBubble();
        // Timers repeat until killed, so this one is stopped after its first tick to show the
        // bubble once.
        KillTimer(TIMER_BUBBLE);
        int distime = 0;
        {
            auto lock = g_session.Lock();
            distime = g_session.messages[0].distime;
        }
        // A display time of zero sets no end timer, so the bubble is not taken down by time. The
        // strip below follows the same rule with message 1.
        if (distime != 0)
            SetTimer(TIMER_BUBBLE_END, static_cast<UINT>(ClampSecondsToMs(distime)));
        break;
    }
    case TIMER_BUBBLE_END:
        KillTimer(TIMER_BUBBLE_END);
        DeletePopup(m_pDlgBubble);
        break;
    case TIMER_AD: {
        m_pPanMain->m_panCall.ShowAdFloat();
        KillTimer(TIMER_AD);
        int distime = 0;
        {
            auto lock = g_session.Lock();
            distime = g_session.messages[1].distime;
        }
        if (distime != 0)
            SetTimer(TIMER_AD_END, static_cast<UINT>(ClampSecondsToMs(distime)));
        break;
    }
    case TIMER_AD_END:
        m_pPanMain->m_panCall.HideAdFloat();
        KillTimer(TIMER_AD_END);
        break;
    case TIMER_TRAY:
        // During a log-in each tick swaps the icon; UpdateTrayIcon kills the timer itself once the
        // state is a different one.
        UpdateTrayIcon();
        break;
    default:
        break;
    }
}

// ---- Tray icon ----

void CDlgMain::AddTrayIcon(const QString &tip)
{
    m_nTrayIcon = CTrayIcon::kIconLoggedOut;
    m_strTrayTip = TrayTipText(ToGbk(tip));
    if (!m_tray)
        m_tray = std::make_unique<CTrayIcon>();
    m_tray->Add(GetSafeHwnd(), kIdTrayIcon, m_nTrayIcon, m_strTrayTip);
}

void CDlgMain::UpdateTrayIcon()
{
    const int state = LoginState();
    const std::string productName = g_session.productName;
    std::string tip;
    if (state == kLoggingIn) {
        // The flag picks the icon and is then flipped, so successive calls alternate between the
        // two icons. The timer brings the next call after 800 ms.
        m_nTrayIcon = g_bTrayBlink ? CTrayIcon::kIconLoggedOut : CTrayIcon::kIconLoggedIn;
        g_bTrayBlink = !g_bTrayBlink;
        tip = productName + ToGbk(QString::fromUtf8(" 登录中"));
        SetTimer(TIMER_TRAY, 800);
    } else if (state == kLoggedIn) {
        tip = g_session.GetLoginName();
        KillTimer(TIMER_TRAY);
        m_nTrayIcon = CTrayIcon::kIconLoggedIn;
    } else {
        tip = productName + ToGbk(QString::fromUtf8(" 未登录"));
        KillTimer(TIMER_TRAY);
        m_nTrayIcon = CTrayIcon::kIconLoggedOut;
    }
    m_strTrayTip = TrayTipText(tip);
    // Without a tray object only the stored icon and tip change.
    if (m_tray)
        m_tray->Modify(m_nTrayIcon, m_strTrayTip);
}

void CDlgMain::RemoveTrayIcon()
{
    // May run twice, from QuitApp and again from the destructor; resetting an empty pointer does
    // nothing.
    m_tray.reset();
}

LRESULT CDlgMain::OnTrayNotify(WPARAM wParam, LPARAM lParam)
{
    if (wParam != kIdTrayIcon)
        return 0;
    // The window comes back on the press of the left button, the menu on the release of the right
    // one. The return value 1 marks the message as handled.
    if (lParam == WM_LBUTTONDOWN)
        RestoreWindow();
    else if (lParam == WM_RBUTTONUP)
        ShowTrayMenu();
    return 1;
}

// ---- Menus and window commands ----

void CDlgMain::OnMenuButton()
{
    g_actionLog.Record(ACT_MAIN_MENU);
    ShowMainMenu();
}

void CDlgMain::OnLButtonDown(UINT nFlags, QPoint point)
{
    if (nFlags == kIdClose) {
        // Posted rather than called, so that the press is finished before closing starts, which
        // may open a dialog or end the window.
        PostMessage(WM_CLOSE);
    } else if (nFlags == kIdMin) {
        HideToTray();
    } else if (nFlags == kIdMenu) {
        // The menu opens when the button is released (its click).
    } else if (!isMaximized()) {
        ZDialog::OnLButtonDown(nFlags, point);
    }
}

void CDlgMain::OnClose()
{
    // Without a session there is nothing to keep running in the tray, so closing quits.
    if (LoginState() != kLoggedIn) {
        QuitApp();
        return;
    }
    if (g_settings.GetFlag(kFlagMsgQuit) != 0) {
        CDlgQuit quit(this);
        // 0 hides to the tray and 1 quits; with another result the window stays as it is. If the
        // question is switched off, kFlagQuit decides below.
        const INT_PTR result = quit.DoModal();
        if (result == 0)
            HideToTray();
        else if (result == 1)
            QuitApp();
        return;
    }
    if (g_settings.GetFlag(kFlagQuit) != 0)
        QuitApp();
    else
        HideToTray();
}

void CDlgMain::QuitApp(bool askDuringCall)
{
    // A second quit from the tray while the first one asks its question does nothing.
    if (m_bQuitting)
        return;
    // Only a refused question clears the flag again; once the quit goes ahead it stays set.
    m_bQuitting = true;
    if (g_nCallState.load() >= PHONE_CALLING) {
        if (askDuringCall && ShowMsgBox(MB_YESNO, QString::fromUtf8("正在通话中...\n是否退出?")) == IDNO) {
            m_bQuitting = false;
            return;
        }
        EndCallBeforeLeaving();
    }
    // The session is closed first: a log-in under way is cancelled, an established session is
    // saved and logged out.
    const int state = LoginState();
    if (state == kLoggingIn)
        CancelLogin();
    else if (state == kLoggedIn)
        Logout();
    // Comes after the log-out, because that still updates the icon.
    RemoveTrayIcon();
    g_settings.SetPos(kPosX, x());
    g_settings.SetPos(kPosY, y());
    g_settings.SaveSystemConfig();
    EndDialog(IDOK);
}

void CDlgMain::RestoreWindow()
{
    // The window manager places a window mapped again as a new one unless it is told where it goes: the
    // position is given before the window is shown, and given again should the manager still move it.
    std::optional<QPoint> at;
    // A position is given back only to a window that HideToTray hid; a minimised or visible one
    // keeps its own.
    if (m_hiddenAt && !isVisible() && windowHandle() != nullptr) {
        at = m_hiddenAt;
        windowHandle()->setPosition(*at);
    }
    m_hiddenAt.reset();
    showNormal();
    raise();
    activateWindow();
    if (at) {
        // The position is captured by value, since the local is gone when the timer fires. With
        // this window as context, Qt drops the call if the window has been destroyed by then.
        QTimer::singleShot(150, this, [this, where = *at] {
            if (isVisible() && windowHandle() != nullptr && windowHandle()->position() != where)
                windowHandle()->setPosition(where);
        });
    }
}

void CDlgMain::HideToTray()
{
    // Hiding is allowed only while an icon is shown, as the icon is the way back. The position is
    // read before hide() for RestoreWindow to use.
    if (m_tray && m_tray->Shown()) {
        if (windowHandle() != nullptr)
            m_hiddenAt = windowHandle()->position();
        hide();
        return;
    }
    if (!m_bNoTrayLogged) {
        m_bNoTrayLogged = true;
        g_logger.Write("the desktop shows no tray icon: the main window is minimised instead of hidden");
    }
    showMinimized();
}

void CDlgMain::OpenWebPage(const std::string &page)
{
    OpenUrlInBrowser(QString::fromStdString(MakeWebUrl(page)));
}

void CDlgMain::RunUpdate()
{
    if (RunUpdateDialog(this) != IDOK)
        return;
    // Cleared before QuitApp, which saves the settings on its way out. If the update dialog does
    // not end with IDOK, neither the flag nor the session is touched.
    g_settings.SetFlag(0, kFlagForceUpdate);
    PhoneHangup();
    QuitApp();
}

void CDlgMain::ShowAbout()
{
    OpenPopup<CDlgAbout>(m_pDlgAbout);
}

void CDlgMain::CenterPopup(QWidget *popup)
{
    Window *window = Window::FromWidget(popup);
    if (popup == nullptr || window == nullptr || !window->IsWindow())
        return;
    popup->showNormal();
    popup->raise();
    popup->activateWindow();
    // Measured after the popup is shown, frames included. With the main frame at left 100 and 282
    // wide, a popup 270 wide goes to 100 + 6 = 106; a wider popup sticks out equally on both
    // sides.
    const QRect main = frameGeometry();
    const QRect own = popup->frameGeometry();
    popup->move(main.left() + (main.width() - own.width()) / 2,
                main.top() + (main.height() - own.height()) / 2);
    popup->update();
}

void CDlgMain::DeletePopup(ZDialog *&slot)
{
    if (slot == nullptr)
        return;
    // The popup may be the one whose handler runs now: its window goes at once, the object a little later.
    slot->DestroyWindow();
    slot->deleteLater();
    // The slot is a reference to the member, so clearing it keeps others from using the dying
    // object before deleteLater takes effect.
    slot = nullptr;
}

// The client's one top-level window: it holds the login pane and the main pane, runs the whole log-in
// (the "Login" request, server detection, registration through the phone bridge) and the log-out, keeps
// the tray icon and the two menus, opens the other windows (one instance each, centred over itself) and is
// the window the phone bridge posts WM_CALL_STATE to. Run modally by the application object.
//
// Other windows reach it only through the links it fills in for them (its panes and its popups). The
// parts that belong to other windows' code live in files of their own: the main and call panes
// (dlg_main_panes.cpp), the settings and update dialogs (dlg_main_settings.cpp), the contact dialogs
// (dlg_main_contacts.cpp) and the web dialogs (dlg_main_web.cpp).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QIcon>
#include <QPoint>

#include "platform/window/window.h"
#include "service/service_request.h"
#include "ui/pan_login.h"
#include "ui/pan_main.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"
#include "ui/tray_icon.h"
#include "ui/ui_messages.h"

// Timers of the main window.
enum : UINT
{
    TIMER_LOGIN = 101,      // the whole log-in must finish in 30 s
    TIMER_BUBBLE = 102,     // shows the server-message bubble
    TIMER_BUBBLE_END = 103, // removes it
    TIMER_AD = 104,         // shows the advert strip of the call pane
    TIMER_AD_END = 105,     // removes it
    TIMER_TRAY = 106,       // tray icon blink while logging in
};

class CDlgMain : public ZDialog
{
    Q_OBJECT

  public:
    // Control ids of the caption buttons, and the tray icon's id in WM_TRAY_NOTIFY.
    enum : UINT
    {
        kIdClose = 10000,
        kIdMin = 10001,
        kIdMenu = 10002,
        kIdTrayIcon = 1000,
    };
    // The command numbers of the tray menu (100s) and the main menu (200s); each menu is one table in
    // dlg_main_menus.cpp.
    enum : int
    {
        kTrayWebsite = 100,
        kTrayAbout = 101,
        kTrayUpdate = 102,
        kTrayQuit = 103,
        kTrayRestore = 104,
        kMenuAddContact = 200,
        kMenuInvite = 201,
        kMenuDownload = 202,
        kMenuRecharge = 204,
        kMenuCallDetails = 205,
        kMenuRechargeRecords = 206,
        kMenuSettings = 208,
        kMenuUpdate = 209,
        kMenuWebsite = 212,
        kMenuHelp = 213,
        kMenuAbout = 214,
        kMenuChangeAccount = 216,
        kMenuExit = 217,
    };

    CDlgMain();
    ~CDlgMain() override;

    bool OnInitDialog() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data) override;
    void OnTimer(UINT id) override;
    void OnClose() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    // The log-in and log-out.
    void StartLogin();
    void CancelLogin();
    void OnLoggedIn();
    void Logout();
    void QueryBalance();

    // Results of the workers and of the phone bridge.
    void OnRequestDone(RequestName name, int result);
    void OnDetectDone(WPARAM wParam, LPARAM lParam);
    void OnCallState(int state, int reason);

    // Tray icon: the icon id (CTrayIcon::kIconLoggedOut, kIconLoggedIn) and the tip it shows now.
    void AddTrayIcon(const QString &tip);
    void UpdateTrayIcon();
    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    void RemoveTrayIcon();
    void ShowTrayMenu();
    int TrayIconId() const { return m_nTrayIcon; }
    QString TrayTip() const { return m_strTrayTip; }

    // Menus and window commands.
    void OnMenuButton();
    void ShowMainMenu();
    // Runs a command of the menu by its number (kTray..., kMenu...); an unknown number does nothing.
    void RunTrayCommand(int id);
    void RunMainMenuCommand(int id);
    // Ends the program: asks first during a call unless the desktop session ends or a signal asked.
    void QuitApp(bool askDuringCall = true);
    // Shown restored, on top and in front (tray click, "打开主面板", a second start of the program).
    void RestoreWindow();
    // The minimise button, the close button and the close choice: hidden, reachable through the tray
    // icon; minimised when the desktop shows no tray icon (the log says why, once).
    void HideToTray();
    // Opens a page of the service's web site in the browser.
    void OpenWebPage(const std::string &page);
    // Keeps the window above the others, or not.
    void SetTopmost(bool topmost);

    // Openers of the other windows (one instance each, centred over the main window).
    void ShowRecharge();
    void ShowSettings();
    void ShowRegister();
    void ShowAbout();
    void ShowBubble();
    void ShowDownload();
    void AddContact();
    void RunUpdate();
    void CenterPopup(QWidget *popup);
    // The popup in `slot` when its window still exists; otherwise the old object is deleted and a new T
    // is made, given its links by `prepare` (when there is one) and created modeless with this window as
    // parent.
    template <class T> T *OpenPopup(ZDialog *&slot, const std::function<void(T &)> &prepare = {});
    void DeletePopup(ZDialog *&slot);

    // The main pane (made by OnInitDialog; null before).
    CPanMain *MainPane() const { return m_pPanMain.get(); }

    // Popups (heap objects this window owns, null until first opened).
    ZDialog *m_pDlgAbout = nullptr;
    ZDialog *m_pDlgBubble = nullptr;
    ZDialog *m_pDlgDownload = nullptr;
    ZDialog *m_pDlgRecharge = nullptr;
    ZDialog *m_pDlgRegister = nullptr;
    ZDialog *m_pDlgSetMain = nullptr;

    CPanLogin m_panLogin;
    std::unique_ptr<CPanMain> m_pPanMain;
    ZButton m_btnMenu;
    ZButton m_btnMin;
    ZButton m_btnClose;
    int m_nLoginFails = 0;
    CServiceRequest m_reqReportBefore;
    CServiceRequest m_reqLogin;
    CServiceRequest m_reqReportAfter;
    CServiceRequest m_reqUserInfo;
    CServiceRequest m_reqBalance;

    // The bound of the whole log-in (tests shorten it).
    int m_nLoginTimeoutMs = 30000;

  private:
    // The main pane with the links of its tabs (dlg_main_panes.cpp).
    void CreateMainPane(const RECT &rc);
    // The contacts pane rebuilds its list (a contact dialog or the download dialog changed the store).
    void RefreshContacts();
    // After a hang-up of our own before log-out or quit: the call pane ends the call now (its history
    // record is saved with the files), and the bridge's later notice of it is passed over.
    void EndCallBeforeLeaving();

    void ShowLoginPane();
    bool StaleNotice(const MessageData &data, UINT msg) const;
    static int ClampSecondsToMs(int seconds);

    std::unique_ptr<CTrayIcon> m_tray;
    bool m_bNoTrayLogged = false;
    std::optional<QPoint> m_hiddenAt; // where the window stood when it went to the tray
    int m_nTrayIcon = CTrayIcon::kIconLoggedOut;
    QString m_strTrayTip;
    bool m_bQuitting = false;
    int m_nSkipLocalHangup = 0;
};

template <class T> T *CDlgMain::OpenPopup(ZDialog *&slot, const std::function<void(T &)> &prepare)
{
    if (slot == nullptr || !slot->IsWindow()) {
        DeletePopup(slot);
        T *popup = new T(this);
        slot = popup;
        if (prepare)
            prepare(*popup);
        popup->Create(this);
    }
    CenterPopup(slot);
    return static_cast<T *>(slot);
}

// The main pane: what the main window shows after a log-in. A header with the settings button, the login
// name, the balance and three web-page buttons; four tabs (call, contacts, history, promotions) over
// their panes; a promotion page at the bottom. The call states reach the call tab through it: a call that
// starts brings the call tab to the front.
#pragma once

#include <functional>
#include <memory>

#include "ui/pan_call.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zlabel.h"
#include "ui/skin/zweb.h"

// Control ids of the main pane.
enum : UINT
{
    IDC_MAIN_SETTINGS = 10000,
    IDC_MAIN_LOGIN_NAME = 10001,
    IDC_MAIN_BALANCE = 10002,
    IDC_MAIN_DOWNLOAD = 10003,
    IDC_MAIN_HELP = 10004,
    IDC_MAIN_INVITE = 10005,
    IDC_MAIN_PROMOTION = 10006,
    IDC_MAIN_TAB_0 = 10007, // to 10010
};

// What the main pane needs from outside; every member may be empty.
struct MainPaneLinks
{
    std::function<void()> showSettings; // CDlgMain::ShowSettings
    std::function<void()> showRecharge; // CDlgMain::ShowRecharge
    // The panes of tabs 1 to 3 (contacts, history, promotions), made before they are created; a plain
    // pane stands in for a tab without one.
    std::function<std::unique_ptr<ZPane>(int tab, QWidget *parent)> makeTabPane;
    // Rebuilds the list of tab 1 or 2 before it is shown.
    std::function<void(int tab, ZPane *pane)> refreshTab;
    CallPaneLinks call; // handed to the call pane
};

class CPanMain : public ZPane
{
    Q_OBJECT

  public:
    explicit CPanMain(QWidget *parent = nullptr);
    ~CPanMain() override;

    // Before Create.
    void SetLinks(MainPaneLinks links) { m_links = std::move(links); }

    bool OnInitDialog() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    void SelectTab(int index);
    // The tab shown now: 0 call, 1 contacts, 2 history, 3 promotions; -1 before the first selection.
    int CurTab() const { return m_nCurTab; }
    // The progress of a call, by the reason of a WM_CALL_STATE: the call tab comes to the front when a
    // call starts, then the call pane shows the state.
    void ShowCallState(int reason);
    void ShowAccountInfo();
    void LoadPromotionPage();

    // The pane of a tab (0 to 3), null for any other index.
    ZPane *TabPane(int index);

    ZButton m_btnTabs[4];
    ZButton m_btnSettings;
    ZLabel m_lblLoginName;
    ZButton m_btnBalance;
    ZButton m_btnDownload;
    ZButton m_btnHelp;
    ZButton m_btnInvite;
    CPanCall m_panCall;
    std::unique_ptr<ZPane> m_panContact;
    std::unique_ptr<ZPane> m_panHistory;
    std::unique_ptr<ZPane> m_panAdvert;
    ZWeb m_webPromotion;

  protected:
    void paintEvent(QPaintEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

  private:
    MainPaneLinks m_links;
    int m_nCurTab = -1;
    bool m_bPainted = false;
};

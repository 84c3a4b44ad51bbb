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

// What the main pane needs from outside; every member may be empty.
struct MainPaneLinks
{
    std::function<void()> showSettings; // CDlgMain::ShowSettings
    std::function<void()> showRecharge; // CDlgMain::ShowRecharge
    // The panes of the contacts, history and promotions tabs (CPanMain::kTab...), made before they are
    // created; a plain pane stands in for a tab without one.
    std::function<std::unique_ptr<ZPane>(int tab, QWidget *parent)> makeTabPane;
    // Rebuilds the list of the contacts or the history tab before it is shown.
    std::function<void(int tab, ZPane *pane)> refreshTab;
    CallPaneLinks call; // handed to the call pane
};

class CPanMain : public ZPane
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdSettings = 10000,
        kIdLoginName = 10001,
        kIdBalance = 10002,
        kIdDownload = 10003,
        kIdHelp = 10004,
        kIdInvite = 10005,
        kIdPromotion = 10006,
        kIdTab0 = 10007, // the tab buttons: kIdTab0 + the tab
    };
    // The tabs, left to right.
    enum : int
    {
        kTabNone = -1, // before the first selection
        kTabCall = 0,
        kTabContacts = 1,
        kTabHistory = 2,
        kTabPromotions = 3,
        kTabCount = 4,
    };

    explicit CPanMain(QWidget *parent = nullptr);
    ~CPanMain() override;

    // Before Create.
    void SetLinks(MainPaneLinks links) { m_links = std::move(links); }

    bool OnInitDialog() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    void SelectTab(int index);
    // The tab shown now (kTab...); kTabNone before the first selection.
    int CurTab() const { return m_nCurTab; }
    // The progress of a call, by the reason of a WM_CALL_STATE: the call tab comes to the front when a
    // call starts, then the call pane shows the state.
    void ShowCallState(int reason);
    void ShowAccountInfo();
    void LoadPromotionPage();

    // The pane of a tab (kTabCall to kTabPromotions), null for any other index.
    ZPane *TabPane(int index);

    ZButton m_btnTabs[kTabCount];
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
    int m_nCurTab = kTabNone;
    bool m_bPainted = false;
};

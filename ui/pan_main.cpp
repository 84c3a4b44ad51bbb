/*
 * Builds the pane shown after a log-in and routes its presses, tab changes, call states and
 * account data. OnInitDialog creates the controls and the four tab panes from m_links, so SetLinks
 * has to come first; it ends by selecting the call tab. From then on SelectTab alone changes
 * m_nCurTab and keeps the visible pane and the checked tab button in step. Button presses reach
 * OnLButtonDown as control ids, are logged and lead to a tab, a callback or the browser. Web pages
 * requested during creation wait for the first paintEvent.
 */
#include "ui/pan_main.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include "data/action_log.h"
#include "data/gbk_text.h"
#include "data/session_info.h"
#include "service/service_endpoints.h"
#include "service/web_url.h"
#include "ui/phone_bridge.h"
#include "ui/qt_text.h"
#include "ui/skin/skin_image.h"
#include "ui/skin/skin_shell.h"

namespace {

struct TabInfo
{
    const char *text;
    int32_t action;
};
// Indexed by the tab constants of CPanMain, so the rows must keep the order kTabCall to
// kTabPromotions.
const TabInfo kTabs[CPanMain::kTabCount] = {
    {"打电话", ACT_MAIN_TAB_DIAL},
    {"通讯录", ACT_MAIN_TAB_CONTACTS},
    {"通话记录", ACT_MAIN_TAB_HISTORY},
    {"优惠活动", ACT_MAIN_TAB_PROMOTIONS},
};

struct PageButton
{
    UINT id;
    int x;
    UINT strip;
    const char *tip;
    const char *page;
};
// Rows pair by position with the pages array in OnInitDialog; reordering one alone gives the
// buttons each other's ids and pages.
const PageButton kPages[3] = {
    {CPanMain::kIdDownload, 180, 163, "下载手机客户端", "download.htm"},
    {CPanMain::kIdHelp, 204, 186, "帮助", "about/help.htm"},
    {CPanMain::kIdInvite, 228, 183, "邀请好友", "yaoqing.htm"},
};

} // namespace

CPanMain::CPanMain(QWidget *parent) : ZPane(parent), m_panCall(this) {}

CPanMain::~CPanMain() = default;

// SelectTab relies on the null for kTabNone and out-of-range values, both to refuse a bad index
// and to hide nothing on the first selection.
ZPane *CPanMain::TabPane(int index)
{
    switch (index) {
    case kTabCall:
        return &m_panCall;
    case kTabContacts:
        return m_panContact.get();
    case kTabHistory:
        return m_panHistory.get();
    case kTabPromotions:
        return m_panAdvert.get();
    default:
        return nullptr;
    }
}

bool CPanMain::OnInitDialog()
{
    ZPane::OnInitDialog();
    const int w = width(), h = height();
    // The web views (the bottom strip's and the promotions tab's) load once the pane has been painted.
    ZWeb::HoldLoads(this);

    m_btnSettings.Create(QString(), QRect(10, 4, 1, 1), this, kIdSettings);
    m_btnSettings.SetImage(188);
    m_btnSettings.SetToolTip(QStringLiteral("系统设置"));

    m_lblLoginName.Create(QString(), QRect(90, 10, 180, 24), this, kIdLoginName);
    m_lblLoginName.setEnabled(false);
    m_lblLoginName.m_crDisabled = RGB(255, 255, 255);
    m_lblLoginName.SetFont(400, 16, QStringLiteral("宋体"), DT_VCENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS,
                           14);

    m_btnBalance.Create(QString(), QRect(85, 40, 1, 1), this, kIdBalance);
    m_btnBalance.SetImage(198, RGB(255, 252, 0), RGB(255, 252, 0), RGB(255, 252, 0));
    m_btnBalance.SetFont(600, QStringLiteral("宋体"), DT_VCENTER | DT_SINGLELINE);
    // Until the first ShowAccountInfo.
    m_btnBalance.SetToolTip(QStringLiteral("12345"));

    ZButton *pages[3] = {&m_btnDownload, &m_btnHelp, &m_btnInvite};
    for (int i = 0; i < 3; ++i) {
        pages[i]->Create(QString(), QRect(kPages[i].x, 40, 1, 1), this, kPages[i].id);
        pages[i]->SetImage(kPages[i].strip);
        pages[i]->SetToolTip(QString::fromUtf8(kPages[i].tip));
    }

    m_webPromotion.Create(QRect(0, h - 53, w, 53), this, kIdPromotion);
    m_webPromotion.m_hwndNotify.push_back(GetSafeHwnd());
    m_webPromotion.m_bBlockKeys = true;
    m_webPromotion.Navigate2(QString::fromStdString(WebBase() + "/dbgg.htm"));

    for (int i = 0; i < kTabCount; ++i) {
        m_btnTabs[i].Create(QString::fromUtf8(kTabs[i].text), QRect(71 * i, 74, 1, 1), this, kIdTab0 + i);
        m_btnTabs[i].SetImage(164, RGB(255, 255, 255), RGB(0, 0, 0), RGB(0, 0, 0), RGB(0, 0, 0));
    }

    // RECT holds edges, not sizes: with h = 600 the tab panes run from 109 to 547, where the
    // 53-pixel promotion strip begins.
    const RECT rc{0, 109, w, h - 53};
    // The call pane is a member and exists already, so this starts at the contacts tab. An empty
    // callback or a null result gets a plain pane, which keeps TabPane non-null for the loop
    // below.
    for (int tab = kTabContacts; tab < kTabCount; ++tab) {
        std::unique_ptr<ZPane> pane = m_links.makeTabPane ? m_links.makeTabPane(tab, this) : nullptr;
        if (!pane)
            pane = std::make_unique<ZPane>(this);
        (tab == kTabContacts  ? m_panContact
         : tab == kTabHistory ? m_panHistory
                              : m_panAdvert) = std::move(pane);
    }
    m_panCall.SetLinks(m_links.call);
    for (int tab = kTabCall; tab < kTabCount; ++tab) {
        ZPane *pane = TabPane(tab);
        pane->m_rcPane = rc;
        pane->Create(this);
        pane->hide();
    }

    SelectTab(kTabCall);
    return true;
}

void CPanMain::SelectTab(int index)
{
    ZPane *pane = TabPane(index);
    if (pane == nullptr)
        return;
    // Pressing the shown tab again only returns the focus; its list is not refreshed.
    if (index == m_nCurTab) {
        pane->setFocus();
        return;
    }
    if (ZPane *shown = TabPane(m_nCurTab))
        shown->hide();
    // On the first selection m_nCurTab is still kTabNone, and -1 must not index m_btnTabs.
    if (m_nCurTab >= kTabCall && m_nCurTab < kTabCount) {
        m_btnTabs[m_nCurTab].m_bChecked = false;
        m_btnTabs[m_nCurTab].update();
    }
    // The list is rebuilt while the new pane is hidden and m_nCurTab still names the previous tab,
    // so a callback that asks CurTab gets the old one.
    if ((index == kTabContacts || index == kTabHistory) && m_links.refreshTab)
        m_links.refreshTab(index, pane);
    pane->show();
    pane->setFocus();
    m_btnTabs[index].m_bChecked = true;
    m_btnTabs[index].update();
    m_nCurTab = index;
}

void CPanMain::ShowCallState(int reason)
{
    // Only the start of a call switches tabs; later states leave the user on the tab they chose.
    if (reason == REASON_CALLING)
        SelectTab(kTabCall);
    m_panCall.ShowCallState(reason);
}

void CPanMain::ShowAccountInfo()
{
    std::string balance, basic, gift;
    int level = 0;
    {
        // The balances and the level are copied together under the session lock, so they belong to
        // one moment; the controls are filled after its release.
        auto lock = g_session.Lock();
        balance = g_session.balance;
        basic = g_session.basicBalance;
        gift = g_session.giftBalance;
        level = g_session.level;
    }
    m_btnBalance.setText(QStringLiteral("   %1(总)").arg(FromGbk(balance)));
    m_lblLoginName.hide();
    m_lblLoginName.SetWindowText(FromGbk(g_session.GetLoginName()));
    m_lblLoginName.show();
    // The two-argument arg fills both places in one pass, so a % in the first value is not taken
    // for a placeholder.
    m_btnBalance.SetToolTip(QStringLiteral("基本余额%1元\n赠送余额%2元").arg(FromGbk(basic), FromGbk(gift)));
    m_btnSettings.SetImage(level == 1 ? 187 : 188);
    m_btnSettings.update();
}

void CPanMain::LoadPromotionPage()
{
    std::string url;
    {
        auto lock = g_session.Lock();
        url = g_session.messages[2].url;
    }
    m_webPromotion.Navigate2(QString::fromStdString(AddAccountTail(url)));
}

void CPanMain::OnLButtonDown(UINT nFlags, QPoint point)
{
    // nFlags carries the id of the pressed control here, not mouse key flags.
    const UINT id = nFlags;
    // Id 10009, for example, is kIdTab0 + 2 and selects the history tab.
    if (id >= kIdTab0 && id < kIdTab0 + static_cast<UINT>(kTabCount)) {
        const int tab = static_cast<int>(id - kIdTab0);
        g_actionLog.Record(kTabs[tab].action);
        SelectTab(tab);
        return;
    }
    switch (id) {
    case kIdSettings:
        g_actionLog.Record(ACT_MAIN_SETTINGS);
        if (m_links.showSettings)
            m_links.showSettings();
        return;
    case kIdBalance:
        g_actionLog.Record(ACT_MAIN_BALANCE);
        if (m_links.showRecharge)
            m_links.showRecharge();
        return;
    default:
        break;
    }
    for (const PageButton &page : kPages) {
        if (id == page.id) {
            g_actionLog.Record(ACT_MAIN_PAGE_LINK);
            OpenUrlInBrowser(QString::fromStdString(MakeWebUrl(page.page)));
            return;
        }
    }
    ZPane::OnLButtonDown(nFlags, point); // a press on the header's free area drags the main window
}

void CPanMain::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(240, 243, 243));
    p.drawImage(QPoint(0, 0), LoadPngImage(203));
    // The zero timer fires back in the event loop, after this paint has returned, and m_bPainted
    // keeps later paints from starting another. Passing this as the context drops the call if the
    // pane is destroyed first.
    if (!m_bPainted) {
        m_bPainted = true;
        QTimer::singleShot(0, this, [this] { ZWeb::ReleaseLoads(this); });
    }
    // Log-in measurements: the moment of the first paint, on the monotonic clock, to standard error.
    static bool reported = false;
    if (!reported && qEnvironmentVariableIsSet("PL_STARTUP_TIMING")) {
        reported = true;
        // In whole milliseconds: 12 s and 345678901 ns print as 12345.
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::fprintf(stderr, "PL_TIMING main_pane_painted %lld\n",
                     static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    }
}

void CPanMain::keyPressEvent(QKeyEvent *e)
{
    e->accept(); // keys no tab pane took are dropped (Enter and Esc do nothing here)
}

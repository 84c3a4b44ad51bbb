// What the main window asks of the main pane and of the call pane inside it, and the links those panes
// and the contact dialog get: the main window's openers, the phone bridge for the call pane, the contacts
// pane's rebuild for the contact dialog.
#include <chrono>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "data/folders.h"
#include "ui/ctl_ad_float.h"
#include "ui/dlg_contactor.h"
#include "ui/dlg_main.h"
#include "ui/list_pane.h"
#include "ui/pan_advert.h"
#include "ui/pan_contact.h"
#include "ui/pan_history.h"
#include "ui/pan_main.h"
#include "ui/phone_bridge.h"

namespace {

CPanMain *MainOf(const std::unique_ptr<ZPane> &pane)
{
    return static_cast<CPanMain *>(pane.get());
}

} // namespace

// The call pane's real links: the phone bridge, the main window, the file manager and the system clocks.
CallPaneLinks DefaultCallPaneLinks()
{
    CallPaneLinks l;
    l.callState = [] { return g_nCallState.load(); };
    l.call = [](const std::string &number) { PhoneCall(number); };
    l.hangup = [] { PhoneHangup(); };
    l.recordStart = [](const std::string &folder) { PhoneRecordStart(folder); };
    l.recordStop = [] { PhoneRecordStop(); };
    l.sendDtmf = [](char digit) { return PhoneSendDtmf(digit); };
    l.queryBalance = [] {
        if (g_pDlgMain != nullptr)
            g_pDlgMain->QueryBalance();
    };
    l.showRecharge = [] {
        if (g_pDlgMain != nullptr)
            g_pDlgMain->ShowRecharge();
    };
    // "保存号码": the contact dialog in add mode, filled from the call's record (it links that record's
    // number in the history to the new contact).
    l.saveNumber = [](const HistoryRecord &record) {
        HistoryRecord call = record;
        CDlgContactor dlg(g_pPanCall, &call);
        dlg.DoModal();
    };
    l.openFolder = [](const std::string &folder) {
        // One argument, no shell: the folder name cannot become a command.
        QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(FsName(folder))});
    };
    l.makeAdFloat = [](QWidget *pane) -> std::unique_ptr<QWidget> {
        auto strip = std::make_unique<CCtlAdFloat>(pane);
        strip->CreateStrip(QRect(0, 0, pane->width(), 20));
        return strip;
    };
    l.tick = [] {
        using namespace std::chrono;
        return static_cast<uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
    l.now = [] { return std::time(nullptr); };
    return l;
}

ContactorLinks DefaultContactorLinks()
{
    ContactorLinks l;
    l.contactsChanged = [] {
        if (g_pPanContact != nullptr)
            g_pPanContact->RefreshList();
    };
    return l;
}

void CDlgMain::CreateMainPane(const RECT &rc)
{
    auto pane = std::make_unique<CPanMain>(this);
    MainPaneLinks links;
    links.showSettings = [this] { ShowSettings(); };
    links.showRecharge = [this] { ShowRecharge(); };
    // The contacts, history and promotions tabs; the two lists are rebuilt whenever they are selected.
    links.makeTabPane = [](int tab, QWidget *parent) -> std::unique_ptr<ZPane> {
        if (tab == 1)
            return std::make_unique<CPanContact>(parent);
        if (tab == 2)
            return std::make_unique<CPanHistory>(parent);
        if (tab == 3)
            return std::make_unique<CPanAdvert>(parent);
        return nullptr;
    };
    links.refreshTab = [](int, ZPane *pane) {
        if (auto *list = dynamic_cast<CListPane *>(pane))
            list->RefreshList();
    };
    links.call = DefaultCallPaneLinks();
    pane->SetLinks(std::move(links));
    pane->m_rcPane = rc;
    pane->Create(this);
    pane->hide();
    m_pPanMain = std::move(pane);
}

void CDlgMain::PaneShowAccountInfo()
{
    MainOf(m_pPanMain)->ShowAccountInfo();
}

void CDlgMain::PaneLoadPromotionPage()
{
    MainOf(m_pPanMain)->LoadPromotionPage();
}

void CDlgMain::PaneSelectTab(int tab)
{
    MainOf(m_pPanMain)->SelectTab(tab);
}

void CDlgMain::PaneShowCallState(int reason)
{
    MainOf(m_pPanMain)->m_panCall.ShowCallState(reason);
}

void CDlgMain::PaneResetCall()
{
    MainOf(m_pPanMain)->m_panCall.ResetPane();
}

void CDlgMain::PaneShowAdFloat()
{
    MainOf(m_pPanMain)->m_panCall.ShowAdFloat();
}

void CDlgMain::PaneHideAdFloat()
{
    MainOf(m_pPanMain)->m_panCall.HideAdFloat();
}

// The main pane and the links of its tabs: the main window's openers, the phone bridge for the call pane,
// dialling from the contacts and history panes, the contacts pane's rebuild after a contact dialog saved.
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

// The call pane's real links: the phone bridge, the file manager, the advert strip and the system clocks.
CallPaneLinks DefaultCallPaneLinks()
{
    CallPaneLinks l;
    l.callState = [] { return g_nCallState.load(); };
    l.call = [](const std::string &number) { PhoneCall(number); };
    l.hangup = [] { PhoneHangup(); };
    l.recordStart = [](const std::string &folder) { PhoneRecordStart(folder); };
    l.recordStop = [] { PhoneRecordStop(); };
    l.sendDtmf = [](char digit) { return PhoneSendDtmf(digit); };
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

void CDlgMain::CreateMainPane(const RECT &rc)
{
    auto pane = std::make_unique<CPanMain>(this);
    // The call pane is a member of the main pane, and the tab panes are the main pane's: every link below
    // lives no longer than the pane it calls.
    CPanCall *callPane = &pane->m_panCall;
    MainPaneLinks links;
    links.showSettings = [this] { ShowSettings(); };
    links.showRecharge = [this] { ShowRecharge(); };
    // The contacts, history and promotions tabs; the two lists are rebuilt whenever they are selected.
    links.makeTabPane = [this, callPane](int tab, QWidget *parent) -> std::unique_ptr<ZPane> {
        if (tab == CPanMain::kTabContacts) {
            auto contacts = std::make_unique<CPanContact>(parent);
            ContactPaneLinks l;
            l.dial = [callPane](const ContactRecord &contact, const std::string &kind) {
                callPane->DialContact(contact, kind);
            };
            l.showDownload = [this] { ShowDownload(); };
            contacts->SetLinks(std::move(l));
            return contacts;
        }
        if (tab == CPanMain::kTabHistory) {
            auto history = std::make_unique<CPanHistory>(parent);
            HistoryPaneLinks l;
            l.dial = [callPane](const HistoryRecord &record) { callPane->DialHistory(record); };
            l.contactsChanged = [this] { RefreshContacts(); };
            history->SetLinks(std::move(l));
            return history;
        }
        if (tab == CPanMain::kTabPromotions)
            return std::make_unique<CPanAdvert>(parent);
        return nullptr;
    };
    links.refreshTab = [](int, ZPane *pane) {
        if (auto *list = dynamic_cast<CListPane *>(pane))
            list->RefreshList();
    };
    links.call = DefaultCallPaneLinks();
    links.call.queryBalance = [this] { QueryBalance(); };
    links.call.showRecharge = [this] { ShowRecharge(); };
    // "保存号码": the contact dialog in add mode, filled from the call's record (it links that record's
    // number in the history to the new contact).
    links.call.saveNumber = [this, callPane](const HistoryRecord &record) {
        HistoryRecord call = record;
        CDlgContactor dlg(callPane, &call);
        dlg.SetLinks({[this] { RefreshContacts(); }});
        dlg.DoModal();
    };
    pane->SetLinks(std::move(links));
    pane->m_rcPane = rc;
    pane->Create(this);
    pane->hide();
    m_pPanMain = std::move(pane);
}

void CDlgMain::RefreshContacts()
{
    if (auto *contacts =
            m_pPanMain ? dynamic_cast<CPanContact *>(m_pPanMain->TabPane(CPanMain::kTabContacts)) : nullptr)
        contacts->RefreshList();
}

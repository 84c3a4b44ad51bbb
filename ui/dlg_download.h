// "下载通讯录": restores the contact book from the backup the service keeps for the account. It asks how
// many contacts the backup holds ("CheckContact"), offers the import, runs it ("DownloadContact", whose
// worker merges the backup into the store without duplicates) and tells how many contacts were added; with
// no backup it explains how to make one and offers the mobile client's download page. Modeless, one
// instance kept by the main window, which fills its DownloadLinks; closing it abandons a running request.
#pragma once

#include <functional>

#include "service/service_request.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zlabel.h"

// What the dialog asks of other windows; a member may be empty.
struct DownloadLinks
{
    std::function<void()> contactsChanged; // contacts were imported: the contacts pane rebuilds its list
};

class CDlgDownload : public ZDialog
{
    Q_OBJECT

  public:
    enum State
    {
        kChecking = 1,
        kNoBackup = 2,
        kOffer = 3,
        kImporting = 4,
        kFailed = 5,
        kImported = 6,
    };
    // Control ids.
    enum : UINT
    {
        kIdClose = 10000,
        kIdImport = 10001,
        kIdOK = 10002,
        kIdDownload = 10003,
        kIdCancel = 10004,
        kIdMessage = 10005,
    };
    static constexpr UINT IDT_IMPORT_DOTS = 100;

    explicit CDlgDownload(QWidget *parent = nullptr);
    // Before Create.
    void SetLinks(DownloadLinks links) { m_links = std::move(links); }

    bool OnInitDialog() override;
    void OnCancel() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    void OnTimer(UINT id) override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data) override;
    void SetState(int state);
    int GetState() const { return m_nState; }

    // The progress text of a frame counter value: "正在导入通讯录" and (counter mod 6) + 1 dots.
    static QString ProgressText(unsigned counter);

    ZButton m_btnClose;
    ZButton m_btnOK;
    ZButton m_btnDownload;
    ZButton m_btnCancel;
    ZButton m_btnImport;
    ZLabel m_lblMessage;
    CServiceRequest m_request;
    int m_nCountBefore = 0;

  private:
    void OnRequestDone(RequestName name, int result);
    DownloadLinks m_links;
    int m_nState = 0;
};

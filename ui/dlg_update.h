// The update window "软件升级": asks the service for a newer client ("CheckNewVersion"), offers it with
// its release notes, downloads the updater and the new version, checks the signature of both, and on
// closing in the done state starts the updater with the hand-off text and ends with IDOK. Modal.
#pragma once

#include <memory>
#include <string>

#include <QPlainTextEdit>

#include "service/downloader.h"
#include "service/service_request.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"

class CDlgUpdate : public ZDialog
{
    Q_OBJECT

  public:
    enum State
    {
        STATE_CHECKING = 1,
        STATE_UP_TO_DATE = 2,
        STATE_FOUND = 3,
        STATE_DOWNLOADING = 4,
        STATE_FAILED = 5,
        STATE_DONE = 6,
    };

    // Control ids.
    enum : UINT
    {
        kIdClose = 10000,
        kIdDownload = 10001,
        kIdOK = 10002,
        kIdCancel = 10003,
        kIdNotes = 10004,
    };

    explicit CDlgUpdate(QWidget *parent = nullptr);
    ~CDlgUpdate() override;

    bool OnInitDialog() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    // WM_CLOSE: in the done state the updater is started and the dialog ends with IDOK; otherwise IDCANCEL.
    void OnClose() override;
    // Esc: IDCANCEL in every state.
    void OnCancel() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data) override;
    void OnTimer(UINT id) override;

    void SetState(int state);
    int State() const { return m_nState; }
    // The notes as the dialog keeps them (CR LF line ends).
    const QString &Notes() const { return m_strNotes; }
    // True once the dialog has ended its run (the modal loop leaves at its next turn).
    bool Ended() const { return m_bEnded; }

    // Where the downloads go (GBK): the data folder's QVTelUpdate.exe and temp/QVTelUpdate.exe.
    static std::string UpdaterPath();
    static std::string NewVersionPath();
    // The hand-off text for the updater (file-system names, put in as they are).
    static std::string HandOffText(const std::string &src, const std::string &dst,
                                   const std::string &processName);
    // True for an address the download may use: http or https.
    static bool IsDownloadAddress(const std::string &url);

    ZButton m_btnDownload; // "下载"
    ZButton m_btnOK;       // "确定"
    ZButton m_btnCancel;   // "取消"
    ZButton m_btnClose;
    QPlainTextEdit m_edtNotes;
    CServiceRequest m_request;
    // The running program's file (GBK); empty: the program's own (SplitModulePath). Tests point it at a copy.
    std::string m_strProgramPath;

  protected:
    void PaintClient(QPainter &painter, const QRect &rect) override;

  private:
    // The notes text; the edit shows it at once, or (progress) within 100 ms, so that a download of
    // thousands of pieces does not redraw the edit thousands of times.
    void SetNotes(const QString &notes, bool now = true);
    void StartDownloads();
    void OnProgress(const DownloadTask &task, LPARAM kind);
    bool StartUpdater();
    void End(int result);

    int m_nState = 0;
    QString m_strNotes;
    std::unique_ptr<CDownloader> m_downloader;
    int m_nVerified = 0;
    bool m_bEnded = false;
    bool m_bNotesPending = false;
};

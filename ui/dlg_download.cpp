/*
 * The import dialog is a small state machine: SetState chooses the text and the visible buttons of
 * each stage, and clicks, finished requests and a timer move it from stage to stage. One request
 * object runs first the check and then the import, and both answers arrive in OnMessage as
 * WM_REQUEST_DONE. OnRequestDone turns the answer's name and result into the next state. The
 * contact count taken before the import starts is what the final message subtracts, so it has to
 * be stored before the worker can touch the store.
 */
#include "ui/dlg_download.h"

#include "data/local_store.h"
#include "data/logger.h"
#include "data/session_info.h"
#include "service/notify_sink.h"
#include "service/web_url.h"
#include "ui/qt_text.h"
#include "ui/window_sink.h"
#include "ui/skin/skin_shell.h"

namespace {
// The frame counter of the progress dots: the process's, never reset, so that a new import goes on from
// the frame the last one stopped at.
unsigned s_frames = 0;

// The lock is held only while the size is read, so the result is a snapshot that another thread
// may outdate at once.
int StoreContactCount()
{
    auto lk = g_localStore.Lock();
    return static_cast<int>(g_localStore.contacts.size());
}
} // namespace

CDlgDownload::CDlgDownload(QWidget *parent) : ZDialog(parent, 270, 150) {}

// The dots cycle from one to six: counter 0 gives 1 dot, 5 gives 6, and 6 gives 1 again.
QString CDlgDownload::ProgressText(unsigned counter)
{
    return QString::fromUtf8("正在导入通讯录") + QString(static_cast<int>(counter % 6) + 1, QChar('.'));
}

bool CDlgDownload::OnInitDialog()
{
    ZDialog::OnInitDialog();
    setWindowTitle(QString::fromUtf8("下载通讯录"));
    CreateCloseButton(m_btnClose, kIdClose);
    // Import and OK share x = 180 because no state shows both; download and cancel appear together
    // and so have places of their own.
    struct
    {
        ZButton &button;
        const char *text;
        UINT id;
        int x;
    } buttons[] = {
        {m_btnImport, "导入", kIdImport, 180},
        {m_btnOK, "确定", kIdOK, 180},
        {m_btnDownload, "下载", kIdDownload, 124},
        {m_btnCancel, "取消", kIdCancel, 194},
    };
    for (auto &b : buttons) {
        b.button.Create(QString::fromUtf8(b.text), QRect(b.x, 140, 1, 1), this, b.id);
        b.button.SetImage(159);
    }
    m_lblMessage.Create(QString(), QRect(30, 50, 230, 80), this, kIdMessage);
    m_lblMessage.setEnabled(false);
    m_lblMessage.m_crDisabled = RGB(0, 0, 0);
    m_lblMessage.m_crBack = RGB(240, 243, 243);
    m_lblMessage.SetFont(400, 16, "宋体", DT_VCENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS, 12);
    // The state is set before the request starts, so that the answer finds the dialog already in
    // its checking stage.
    SetState(kChecking);
    m_request.Start(GetSafeHwnd(), RequestName::CheckContact);
    return true;
}

void CDlgDownload::SetState(int state)
{
    // All four flags start false, so a case names only the buttons it wants. An unknown state
    // returns before anything has changed.
    QString text;
    bool import = false, ok = false, download = false, cancel = false;
    switch (state) {
    case kChecking:
        text = QString::fromUtf8("正在检查通讯录信息...");
        break;
    case kNoBackup:
        text = QString::fromUtf8("您当前没有可下载的通讯录!\n您可以把手机上的联系人快速备份到服\n务器上, "
                                 "安全方便。\n(备份手机通讯录请先下载手机客户端)");
        download = cancel = true;
        break;
    case kOffer: {
        int count = 0;
        std::string renew;
        {
            // Both values are copied under one lock so that they belong together; the text is
            // built after it is released.
            auto lk = g_session.Lock();
            count = g_session.contactNum;
            renew = g_session.lastRenew;
        }
        text =
            QString::fromUtf8("服务器上存在%1个联系人信息。\n上次更新时间 %2").arg(count).arg(FromGbk(renew));
        import = true;
        break;
    }
    case kImporting:
        text = QString::fromUtf8("正在导入通讯录...");
        // At 200 ms a frame, the six frames repeat every 1.2 seconds until OnRequestDone or
        // OnCancel stops the timer.
        SetTimer(IDT_IMPORT_DOTS, 200);
        break;
    case kFailed:
        text = QString::fromUtf8("连接服务器失败!\n请检查网络连接，或重新下载。");
        ok = true;
        break;
    case kImported: {
        // With 120 contacts before and 150 now, the text reports 30 imported and 150 in total;
        // backup entries merged into existing contacts do not count as imported.
        const int now = StoreContactCount();
        text = QString::fromUtf8("导入成功!\n已导入%1位联系人，\n去重后有效联系人共%2位!")
                   .arg(now - m_nCountBefore)
                   .arg(now);
        ok = true;
        break;
    }
    default:
        return;
    }
    m_nState = state;
    g_logger.Write("CDlgDownload state=%d", state);
    m_lblMessage.SetWindowText(text);
    m_btnImport.setVisible(import);
    m_btnOK.setVisible(ok);
    m_btnDownload.setVisible(download);
    m_btnCancel.setVisible(cancel);
}

void CDlgDownload::OnLButtonDown(UINT nFlags, QPoint point)
{
    // For a button, nFlags carries its control id; other values go to the base class.
    switch (nFlags) {
    case kIdCancel:
    case kIdOK:
    case kIdClose:
        OnCancel();
        break;
    case kIdImport:
        // Only the offer starts an import: a second click that was already on its way when the button
        // went must not start the merge again.
        if (m_nState != kOffer)
            break;
        // Counted before Start, since the worker may add contacts as soon as it runs.
        m_nCountBefore = StoreContactCount();
        SetState(kImporting); // starts the dots
        m_request.Start(GetSafeHwnd(), RequestName::DownloadContact);
        break;
    case kIdDownload:
        // The same guard against a late click. This state follows the answered check, so no
        // request is pending and the window can go without Abandon.
        if (m_nState != kNoBackup)
            break;
        OpenUrlInBrowser(QString::fromStdString(MakeWebUrl("download.htm")));
        DestroyWindow();
        break;
    default:
        ZDialog::OnLButtonDown(nFlags, point);
        break;
    }
}

void CDlgDownload::OnTimer(UINT)
{
    // The id is not looked at, because the dots are the only timer this dialog starts.
    ++s_frames;
    m_lblMessage.SetWindowText(ProgressText(s_frames));
}

LRESULT CDlgDownload::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data)
{
    if (msg != WM_REQUEST_DONE)
        return ZDialog::OnMessage(msg, wParam, lParam, data);
    const Notice *notice = NoticeOf(data);
    // Only the answer of the run that is current counts; an abandoned run's is dropped.
    if (notice == nullptr || !m_request.IsCurrent(notice->run))
        return 0;
    OnRequestDone(notice->name, static_cast<int>(lParam));
    return 0;
}

void CDlgDownload::OnRequestDone(RequestName name, int result)
{
    // Stopped first, so that no further tick overwrites the result text. After the check no dots
    // are running.
    KillTimer(IDT_IMPORT_DOTS);
    if (name == RequestName::CheckContact && result == 0) {
        int count = 0;
        {
            auto lk = g_session.Lock();
            count = g_session.contactNum;
        }
        SetState(count == 0 ? kNoBackup : kOffer);
    } else if (name == RequestName::DownloadContact && result == 0) {
        // The contacts pane is told before the success text appears; a failed import leaves it
        // alone.
        if (m_links.contactsChanged)
            m_links.contactsChanged();
        SetState(kImported);
    } else {
        SetState(kFailed);
    }
}

void CDlgDownload::OnCancel()
{
    // Abandoned before the window goes, so that an answer still on its way no longer counts as
    // current.
    m_request.Abandon();
    KillTimer(IDT_IMPORT_DOTS);
    DestroyWindow();
}

/*
 * Drives an update through one state variable: SetState puts up the notes and buttons for a state,
 * and the notice handlers check the state before they act. OnInitDialog starts the version
 * request; its answer arrives in OnMessage, which fails, reports no update or offers one. The
 * download button then queues two files, OnProgress counts them as they finish and has both
 * signatures checked, and WM_CLOSE in the done state starts the updater. OnClose and OnCancel both
 * leave through End. The notes text doubles as the record of download progress, which OnProgress
 * edits in place.
 */
#include "ui/dlg_update.h"

#include <sys/stat.h>

#include <QPainter>
#include <QProcess>

#include "data/folders.h"
#include "data/logger.h"
#include "data/session_info.h"
#include "service/notify_sink.h"
#include "service/service_endpoints.h"
#include "service/signature.h"
#include "ui/qt_text.h"
#include "ui/window_sink.h"
#include "ui/skin/skin_image.h"

namespace {
// These names also mark each file's line in the notes, where OnProgress searches for them: neither
// may occur in the other or in the downloading text.
const char *const kUpdaterName = "升级程序";
const char *const kNewVersionName = "新版本程序";
constexpr UINT kNotesTimer = 1;
const char *const kFailedText = "连接服务器失败!\r\n请检查网络连接。";

// Lone line feeds become CR LF; line ends that are CR LF already stay as they are.
QString CrLf(const QString &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}
} // namespace

CDlgUpdate::CDlgUpdate(QWidget *parent) : ZDialog(parent, 320, 220) {}

CDlgUpdate::~CDlgUpdate() = default;

std::string CDlgUpdate::UpdaterPath()
{
    return GetDataPath(std::string(kDataFolder) + "QVTelUpdate.exe");
}

// The same file name as the updater's: only the folder keeps the two downloads from overwriting
// each other.
std::string CDlgUpdate::NewVersionPath()
{
    return GetDataPath(std::string(kTempFolder) + "QVTelUpdate.exe");
}

std::string CDlgUpdate::HandOffText(const std::string &src, const std::string &dst,
                                    const std::string &processName)
{
    return "<info><src>" + src + "</src><dst>" + dst + "</dst><processname>" + processName +
           "</processname></info>";
}

bool CDlgUpdate::IsDownloadAddress(const std::string &url)
{
    auto startsWith = [&](std::string_view scheme) {
        if (url.size() <= scheme.size())
            return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
                return false;
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

bool CDlgUpdate::OnInitDialog()
{
    ZDialog::OnInitDialog();
    SetTitleFont(QString::fromUtf8("微软雅黑"));
    setWindowTitle(QString::fromUtf8("软件升级"));
    // A window owned by a main window that stays on top stays above it too (as owned windows do).
    if (QWidget *owner = parentWidget();
        owner != nullptr && owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    CreateCloseButton(m_btnClose, kIdClose);
    // OK and Cancel share one place, x 230, because SetState shows just one of them at a time.
    struct
    {
        ZButton &button;
        UINT id;
        const char *text;
        int x;
    } buttons[] = {{m_btnDownload, kIdDownload, "下载", 160},
                   {m_btnOK, kIdOK, "确定", 230},
                   {m_btnCancel, kIdCancel, "取消", 230}};
    for (auto &b : buttons) {
        b.button.Create(QString::fromUtf8(b.text), QRect(b.x, 214, 1, 1), this, b.id);
        b.button.SetImage(159);
    }
    m_edtNotes.setParent(this);
    m_edtNotes.setGeometry(QRect(QPoint(34, 36), QPoint(299, 189)));
    SetDlgCtrlID(&m_edtNotes, kIdNotes);
    m_edtNotes.setReadOnly(true);
    m_edtNotes.setFont(MakeFont(QString::fromUtf8("微软雅黑"), 12, 400)); // the skinned edit's font
    m_edtNotes.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_edtNotes.setFrameShape(QFrame::Box);
    m_edtNotes.setStyleSheet(
        "QPlainTextEdit { background: white; color: black; border: 1px solid rgb(201,201,201); }");
    m_edtNotes.show();

    m_bEnded = false;
    // The state comes before the request, as OnMessage drops an answer that finds another state.
    SetState(STATE_CHECKING);
    m_request.Start(GetSafeHwnd(), RequestName::CheckNewVersion);
    return true;
}

// m_strNotes is current after each call; only the edit may lag behind. An immediate call, such as
// one from SetState, makes a pending redraw needless and cancels it.
void CDlgUpdate::SetNotes(const QString &notes, bool now)
{
    m_strNotes = notes;
    if (!now) {
        // The timer is not restarted while a redraw is pending, or a steady stream of notices
        // could keep putting it off: calls at 0, 30 and 60 ms give one redraw at about 100 ms with
        // the last text.
        if (!m_bNotesPending)
            SetTimer(kNotesTimer, 100);
        m_bNotesPending = true;
        return;
    }
    if (m_bNotesPending)
        KillTimer(kNotesTimer);
    m_bNotesPending = false;
    QString shown = notes;
    // The edit gets plain line feeds, while m_strNotes keeps CR LF, whose two characters
    // OnProgress cuts off before a name.
    shown.replace("\r\n", "\n");
    m_edtNotes.setPlainText(shown);
}

void CDlgUpdate::OnTimer(UINT id)
{
    if (id == kNotesTimer)
        SetNotes(m_strNotes);
}

void CDlgUpdate::SetState(int state)
{
    m_nState = state;
    g_logger.Write("CDlgUpdate state=%d", state);
    switch (state) {
    case STATE_CHECKING:
        SetNotes(QString::fromUtf8("正在检查新版本信息..."));
        break;
    case STATE_UP_TO_DATE:
        SetNotes(QString::fromUtf8("当前已经是最新版本!"));
        break;
    case STATE_FOUND: {
        std::string version, desc;
        {
            auto lk = g_session.Lock();
            version = g_session.latestVersion;
            desc = g_session.upgradeDesc;
        }
        // arg with two texts fills both places in one pass, so a "%2" within the version stays as
        // it is.
        SetNotes(CrLf(QString::fromUtf8("发现新版本v%1!\r\n%2").arg(FromGbk(version), FromGbk(desc))));
        break;
    }
    case STATE_DOWNLOADING:
        SetNotes(QString::fromUtf8("正在下载新版本..."));
        break;
    case STATE_FAILED:
        SetNotes(QString::fromUtf8(kFailedText));
        break;
    case STATE_DONE:
        SetNotes(QString::fromUtf8("更新已完成!\r\n请重新启动程序。"));
        break;
    default:
        break;
    }
    const bool okShown = state == STATE_UP_TO_DATE || state == STATE_FAILED || state == STATE_DONE;
    m_btnOK.setVisible(okShown);
    m_btnCancel.setVisible(!okShown);
    m_btnDownload.setVisible(state == STATE_FOUND);
}

LRESULT CDlgUpdate::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data)
{
    const Notice *notice = NoticeOf(data);
    if (msg == WM_REQUEST_DONE) {
        if (notice == nullptr || !m_request.IsCurrent(notice->run) || m_nState != STATE_CHECKING)
            return 0;
        if (notice->name != RequestName::CheckNewVersion || notice->lParam != 0) {
            SetState(STATE_FAILED);
            return 0;
        }
        int kind = 0;
        std::string version, url;
        {
            auto lk = g_session.Lock();
            kind = g_session.updateKind;
            version = g_session.latestVersion;
            url = g_session.downloadUrl;
        }
        // An incomplete offer counts as no update, not as a failure.
        if (kind == 0 || version.empty() || url.empty()) {
            SetState(STATE_UP_TO_DATE);
        } else if (!IsDownloadAddress(url)) {
            g_logger.Write("update refused: the download address is not http or https");
            SetState(STATE_FAILED);
        } else {
            SetState(STATE_FOUND);
        }
        return 0;
    }
    if (msg == WM_DOWNLOAD_PROGRESS) {
        // Progress from a downloader other than the present one is dropped, as is any before the
        // first.
        if (notice != nullptr && m_downloader && notice->run == m_downloader->Number())
            OnProgress(notice->task, notice->lParam);
        return 0;
    }
    return ZDialog::OnMessage(msg, wParam, lParam, data);
}

void CDlgUpdate::StartDownloads()
{
    // Set first, since OnProgress ignores notices in other states.
    SetState(STATE_DOWNLOADING);
    std::string url;
    {
        auto lk = g_session.Lock();
        url = g_session.downloadUrl;
    }
    m_downloader = std::make_unique<CDownloader>();
    m_nVerified = 0;
    DownloadTask updater;
    updater.notify = GetSafeHwnd();
    updater.name = kUpdaterName;
    updater.url = UpdaterAddress();
    updater.path = UpdaterPath();
    DownloadTask client;
    client.notify = GetSafeHwnd();
    client.name = kNewVersionName;
    client.url = url;
    client.path = NewVersionPath();
    m_downloader->Add(updater);
    m_downloader->Add(client);
    m_downloader->Run();
}

// kind is 0 for progress, 1 for a finished file and 2 for a failure, as the branches below treat
// it.
void CDlgUpdate::OnProgress(const DownloadTask &task, LPARAM kind)
{
    if (m_nState != STATE_DOWNLOADING)
        return;
    // The task's line is rewritten in place: the notes up to the line break before its name, then the
    // line with the newer counts.
    const QString name = QString::fromUtf8(task.name.c_str());
    QString notes = m_strNotes;
    // For notes "T\r\nA(1KB/9KB)" and name A, at is 3 and the cut leaves "T"; the new line then
    // brings its own CR LF. Whatever follows the name goes too, while the lines above it stay.
    const int at = notes.indexOf(name);
    if (at >= 0)
        notes.truncate(std::max(0, at - 2));
    notes += QString("\r\n%1(%2KB/%3KB)").arg(name).arg(task.received / 1024).arg(task.total / 1024);
    SetNotes(notes, kind != 0);

    if (kind == 2) {
        SetState(STATE_FAILED);
        return;
    }
    // The count rises only for finished files: the first makes it 1, the second 2, and only then
    // are both files there to check.
    if (kind == 1 && ++m_nVerified == 2) {
        // Both checked even when the first fails, so that neither refused file stays behind.
        const bool updaterOk = VerifyDownloadedProgram(UpdaterPath());
        const bool clientOk = VerifyDownloadedProgram(NewVersionPath());
        SetState(updaterOk && clientOk ? STATE_DONE : STATE_FAILED);
    }
}

void CDlgUpdate::OnLButtonDown(UINT nFlags, QPoint point)
{
    switch (nFlags) {
    case kIdDownload:
        // Only an offer starts the downloads: a second click would queue both files again.
        if (m_nState == STATE_FOUND)
            StartDownloads();
        return;
    case kIdOK:
    case kIdCancel:
    case kIdClose:
        // These all go through OnClose, so OK or the close button starts the updater in the done
        // state; Esc, by way of OnCancel, does not.
        PostMessage(WM_CLOSE);
        return;
    default:
        ZDialog::OnLButtonDown(nFlags, point);
    }
}

bool CDlgUpdate::StartUpdater()
{
    const std::string updater = UpdaterPath();
    const std::string newVersion = NewVersionPath();
    // Checked again: the files lay in a folder of the user's since they arrived.
    if (!VerifyDownloadedProgram(updater) || !VerifyDownloadedProgram(newVersion))
        return false;
    std::string name, folder;
    if (m_strProgramPath.empty()) {
        SplitModulePath(name, folder);
    } else {
        // For "/opt/app/Foo" slash is 8, giving folder "/opt/app/" and name "Foo". With no slash,
        // npos + 1 wraps to 0: the folder is empty and the name is the whole text.
        const std::size_t slash = m_strProgramPath.rfind('/');
        folder = m_strProgramPath.substr(0, slash + 1);
        name = m_strProgramPath.substr(slash + 1);
    }
    const std::string updaterFs = FsName(updater);
    // The updater needs the execute bit to be started; 0700 gives it to the owner alone.
    chmod(updaterFs.c_str(), 0700);
    chmod(FsName(newVersion).c_str(), 0700);
    const std::string text = HandOffText(FsName(newVersion), FsName(folder + name), FsName(name));
    // One argument, no shell, no working folder of its own.
    const bool started =
        QProcess::startDetached(QString::fromStdString(updaterFs), {QString::fromStdString(text)});
    if (!started)
        g_logger.Write("updater not started: %s", updater.c_str());
    return started;
}

void CDlgUpdate::OnClose()
{
    // A failed start ends as a cancel, so the caller does not take the update for done.
    if (m_nState == STATE_DONE && StartUpdater()) {
        End(IDOK);
        return;
    }
    End(IDCANCEL);
}

void CDlgUpdate::OnCancel()
{
    End(IDCANCEL);
}

// The downloader and the request are dropped before EndDialog; with m_downloader null, OnMessage
// also ignores progress notices still under way.
void CDlgUpdate::End(int result)
{
    // The download queue ends with the dialog: a running download is abandoned and deletes its file.
    m_downloader.reset();
    m_request.Abandon();
    m_bEnded = true;
    EndDialog(result);
}

void CDlgUpdate::PaintClient(QPainter &painter, const QRect &rect)
{
    painter.fillRect(rect, ToQColor(RGB(240, 243, 243)));
    painter.drawImage(rect.topLeft(), LoadPngImage(133, "PNG"));
}

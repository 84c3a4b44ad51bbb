/*
 * Edits the automatic recording flag and the recording folder. The controls are loaded once in
 * OnInitDialog and hold the changes until OnApply copies them to g_settings and saves, so a picked
 * folder has no effect on the settings before that.
 */
#include "ui/settings/pan_set_voice.h"

#include "data/gbk_text.h"
#include "data/settings.h"
#include "ui/settings/browse_folder.h"

namespace {
// The recording folder's field holds 259 bytes and its terminating zero.
constexpr std::size_t kFolderBytes = sizeof(UserConfig::pathRecord) - 1;
} // namespace

CPanSetVoice::CPanSetVoice(QWidget *parent) : CPanSetPage(parent) {}

bool CPanSetVoice::OnInitDialog()
{
    CPanSetPage::OnInitDialog();
    MakeLabel(m_lblRecord, 0, QString::fromUtf8("自动录音设置"), DluRect(7, 7, 49, 8));
    m_chkRecord.Create(QString::fromUtf8("启动自动录音"), DluRect(20, 20, 64, 10), this, kIdRecord);
    m_chkRecord.SetImage(194);
    m_chkRecord.m_bChecked = g_settings.GetFlag(kFlagAutoRecord) != 0;
    MakeLabel(m_lblFolder, 0, QString::fromUtf8("保存录音文件"), DluRect(7, 41, 49, 8));
    m_edtFolder.Create(DluRect(18, 57, 162, 14), this, kIdFolder);
    m_edtFolder.setReadOnly(true);
    m_edtFolder.setText(FromGbk(g_settings.GetRecordPath()));
    // Shows a long path from its beginning.
    m_edtFolder.setCursorPosition(0);
    m_btnBrowse.Create(QString::fromUtf8("更改位置"), DluRect(181, 57, 50, 14), this, kIdBrowse);
    m_btnBrowse.SetImage(159);
    return true;
}

void CPanSetVoice::OnLButtonDown(UINT nFlags, QPoint point)
{
    if (nFlags != kIdBrowse) {
        CPanSetPage::OnLButtonDown(nFlags, point);
        return;
    }
    std::string folder = m_browseForFolder ? m_browseForFolder(this, ToGbk(m_edtFolder.text()))
                                           : BrowseForFolder(this, ToGbk(m_edtFolder.text()));
    // A cancelled choice keeps the folder shown. The return also guarantees that back() below has
    // a character to read.
    if (folder.empty())
        return;
    // The slash is added before the length check because it takes a byte too: a path of 258 bytes
    // grows to 259 and fits, one of 259 grows to 260 and is refused.
    if (folder.back() != '/')
        folder += '/';
    // A folder the record cannot hold whole would send the recordings elsewhere: refused.
    if (folder.size() > kFolderBytes) {
        Message(QString::fromUtf8("录音文件夹的路径太长, 请选择其他文件夹!"));
        return;
    }
    m_edtFolder.setText(FromGbk(folder));
    m_edtFolder.setCursorPosition(0);
    m_edtFolder.update();
}

void CPanSetVoice::OnApply()
{
    g_settings.SetFlag(m_chkRecord.m_bChecked ? 1 : 0, kFlagAutoRecord);
    // The cut keeps the text within the field. A folder chosen on this page has already passed the
    // same limit.
    SetTextField(g_settings.user.pathRecord, CutGbk(ToGbk(m_edtFolder.text()), kFolderBytes));
    g_settings.SaveUserConfig();
}

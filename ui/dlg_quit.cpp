/*
 * Asks whether closing should hide the window to the tray or exit, and ends with 0 for hiding or 1
 * for exiting. The stored kFlagQuit preselects an option when the dialog opens, and OnOK writes
 * the choice back only if the remember box is ticked.
 */
#include "ui/dlg_quit.h"

#include <QPainter>

#include "data/settings.h"
#include "ui/layout.h"
#include "ui/skin/skin_image.h"

CDlgQuit::CDlgQuit(QWidget *parent) : ZDialog(parent, 260, 140) {}

bool CDlgQuit::OnInitDialog()
{
    ZDialog::OnInitDialog();
    setWindowTitle(QString::fromUtf8("帕洛网络电话"));
    CreateCloseButton(m_btnClose, kIdClose);

    m_btnOK.Create(QString::fromUtf8("确定"), DluRect(78, 82, 42, 14), this, kIdOK);
    m_btnOK.SetImage(159);
    m_btnCancel.Create(QString::fromUtf8("取消"), DluRect(124, 82, 42, 14), this, kIdCancel);
    m_btnCancel.SetImage(159);
    m_chkRemember.Create(QString::fromUtf8("记住选择"), DluRect(13, 85, 48, 10), this, kIdRemember);
    m_chkRemember.SetImage(194);

    const QFont font = MakeFont(QString::fromUtf8("宋体"), 12, 400);
    // These are plain Qt radio buttons, so parent, id and visibility are set by hand. Sharing one
    // parent makes them exclusive: checking one clears the other.
    auto option = [&](QRadioButton &b, const char *text, QRect r, UINT id) {
        b.setParent(this);
        b.setText(QString::fromUtf8(text));
        b.setFont(font);
        b.setGeometry(r);
        b.setAutoFillBackground(false);
        SetDlgCtrlID(&b, id);
        b.show();
    };
    option(m_optHide, "最小化到托盘区", DluRect(59, 41, 72, 10), kIdHide);
    option(m_optQuit, "退出程序", DluRect(59, 54, 48, 10), kIdQuit);
    if (g_settings.GetFlag(kFlagQuit) != 0)
        m_optQuit.setChecked(true);
    else
        m_optHide.setChecked(true);

    m_lblText.setParent(this);
    m_lblText.setTextFormat(Qt::PlainText);
    m_lblText.setText(QString::fromUtf8("您点击了关闭按钮, 您是想"));
    m_lblText.setFont(font);
    // The bottom edge alone moves down 4 pixels, giving the text more height.
    m_lblText.setGeometry(DluRect(60, 27, 113, 8).adjusted(0, 0, 0, 4));
    SetDlgCtrlID(&m_lblText, kIdText);
    m_lblText.show();
    return true;
}

void CDlgQuit::PaintClient(QPainter &painter, const QRect &rect)
{
    // The background goes first, or it would cover the picture.
    painter.fillRect(rect, Qt::white);
    painter.drawImage(24, 55, LoadPngImage(201, "PNG"));
}

void CDlgQuit::OnOK()
{
    // Unticked, the stored flags stay as they were and the next dialog preselects the same option
    // as before.
    if (m_chkRemember.m_bChecked) {
        g_settings.SetFlag(m_optQuit.isChecked() ? 1 : 0, kFlagQuit);
        g_settings.SetFlag(0, kFlagMsgQuit);
        g_settings.SaveUserConfig();
    }
    EndDialog(m_optHide.isChecked() ? 0 : 1);
}

void CDlgQuit::OnCancel()
{
    // Nothing is saved on this path, even with the remember box ticked.
    EndCancel();
}

void CDlgQuit::OnLButtonDown(UINT nFlags, QPoint point)
{
    // A click on the remember box matches no branch and stops here; OnOK reads its state later.
    if (nFlags == kIdCancel || nFlags == kIdClose)
        OnCancel();
    else if (nFlags == kIdOK)
        OnOK();
    else if (nFlags != kIdRemember)
        ZDialog::OnLButtonDown(nFlags, point);
}

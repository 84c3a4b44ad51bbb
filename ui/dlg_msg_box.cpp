/*
 * Shows a short text with one or two buttons and turns the user's way out into a result code.
 * ShowMsgBox builds the box on the stack and blocks in DoModal until a handler calls EndDialog.
 * Buttons, keys and the close button take their codes from the same static functions, so the
 * layout and the results follow one normalised type.
 */
#include "ui/dlg_msg_box.h"

#include "ui/app_globals.h"
#include "ui/qt_text.h"

namespace {

MsgBoxHook g_msgBoxHook;

int NormalType(int type)
{
    // An unlisted type falls back to the one-button box: 3 shows a single button and returns IDOK.
    return type == MB_OKCANCEL || type == MB_YESNO ? type : MB_OK;
}

} // namespace

CDlgMsgBox::CDlgMsgBox(int type, const QString &text, QWidget *parent)
    : ZDialog(parent != nullptr ? parent : MainWindow(), 200, 120), m_nType(NormalType(type)), m_strText(text)
{
}

int CDlgMsgBox::FirstResult(int type)
{
    return NormalType(type) == MB_YESNO ? IDYES : IDOK;
}

int CDlgMsgBox::SecondResult(int type)
{
    switch (NormalType(type)) {
    case MB_OKCANCEL:
        return IDCANCEL;
    case MB_YESNO:
        return IDNO;
    // With one button there is no refusal to report, so closing the box also gives IDOK.
    default:
        return IDOK;
    }
}

int CDlgMsgBox::CloseResult(int type)
{
    return SecondResult(type);
}

bool CDlgMsgBox::OnInitDialog()
{
    ZDialog::OnInitDialog();
    setWindowTitle(QString::fromUtf8("帕洛网络电话"));
    CreateCloseButton(m_btnClose, kIdClose);

    const int w = width();
    const int h = height();
    // Placeholder rectangles: the final positions need the button width, read below after
    // SetImage.
    m_btnFirst.Create(QString(), QRect(0, 0, 1, 1), this, kIdFirst);
    m_btnFirst.SetImage(159);
    m_btnSecond.Create(QString(), QRect(0, 0, 1, 1), this, kIdSecond);
    m_btnSecond.SetImage(159);

    // Both corners are inclusive: at 200 by 120 the label covers y 50 to 74, clear of the buttons
    // at y 80.
    m_lblText.Create(m_strText, QRect(QPoint(0, 50), QPoint(w - 1, h - 45 - 1)), this, kIdText);
    // The label is disabled, so its disabled colour is set to black to keep the text dark.
    m_lblText.setEnabled(false);
    m_lblText.m_crDisabled = RGB(0, 0, 0);
    m_lblText.SetFont(400, 16, QString::fromUtf8("宋体"), DT_CENTER | DT_VCENTER | DT_SINGLELINE, 12);

    const int bw = m_btnFirst.width();
    if (m_nType == MB_OK) {
        m_btnFirst.move((w - bw) / 2, h - 40);
        m_btnFirst.setText(QString::fromUtf8("确定"));
        m_btnSecond.hide();
    } else {
        m_btnFirst.move(30, h - 40);
        m_btnSecond.move(w - bw - 30, h - 40);
        const bool yesNo = m_nType == MB_YESNO;
        m_btnFirst.setText(QString::fromUtf8(yesNo ? "是" : "确定"));
        m_btnSecond.setText(QString::fromUtf8(yesNo ? "否" : "取消"));
    }
    return true;
}

void CDlgMsgBox::OnOK()
{
    EndDialog(FirstResult(m_nType));
}

void CDlgMsgBox::OnCancel()
{
    EndDialog(CloseResult(m_nType));
}

void CDlgMsgBox::OnLButtonDown(UINT nFlags, QPoint point)
{
    // Here nFlags is compared with control ids; the hidden second button's id is passed on to the
    // base class.
    if (nFlags == kIdFirst)
        EndDialog(FirstResult(m_nType));
    else if (nFlags == kIdSecond && m_nType != MB_OK)
        EndDialog(SecondResult(m_nType));
    else if (nFlags == kIdClose)
        OnCancel();
    else
        ZDialog::OnLButtonDown(nFlags, point);
}

int ShowMsgBox(int type, const QString &text)
{
    if (g_msgBoxHook)
        return g_msgBoxHook(type, text);
    CDlgMsgBox box(type, text);
    return static_cast<int>(box.DoModal());
}

int ShowMsgBoxGbk(int type, std::string_view gbkText)
{
    return ShowMsgBox(type, FromGbk(gbkText));
}

void SetMsgBoxHook(MsgBoxHook hook)
{
    // An empty function brings the real box back.
    g_msgBoxHook = std::move(hook);
}

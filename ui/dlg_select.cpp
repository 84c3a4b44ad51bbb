/*
 * Shows a contact's two numbers and ends the modal run with the one clicked. A click arrives in
 * OnLButtonDown with the control's id in nFlags, which is mapped to SELECT_MOBILE or SELECT_PHONE.
 */
#include "ui/dlg_select.h"

#include <QPainter>

#include "ui/qt_text.h"
#include "ui/skin/skin_image.h"

CDlgSelect::CDlgSelect(QWidget *parent, const ContactRecord &contact)
    : ZDialog(parent, 140, 80), m_contact(contact)
{
}

void CDlgSelect::OnCreate()
{
    ZDialog::OnCreate();
    // The minimum size is lifted after the base call and before resize, because Qt would otherwise
    // widen the window to that minimum.
    setMinimumSize(0, 0);
    resize(FrameSize());
}

bool CDlgSelect::OnInitDialog()
{
    ZDialog::OnInitDialog();
    setWindowTitle(QString::fromUtf8("请选择号码:"));
    CreateCloseButton(m_btnClose, kIdClose);
    const int w = width();
    const UINT format = DT_VCENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS;
    // A QRect built from two points includes the second, hence the - 1: rows 40 to 55 are 16
    // pixels.
    m_lblMobile.Create(FromGbk(FieldText(m_contact.mobile)), QRect(QPoint(50, 40), QPoint(w - 1, 56 - 1)),
                       this, kIdMobile);
    m_lblMobile.SetFont(500, 16, QString::fromUtf8("宋体"), format, 14);
    m_lblPhone.Create(FromGbk(FieldText(m_contact.phone)), QRect(QPoint(50, 66), QPoint(w - 1, 82 - 1)), this,
                      kIdPhone);
    m_lblPhone.SetFont(500, 16, QString::fromUtf8("宋体"), format, 14);
    for (ZLabel *label : {&m_lblMobile, &m_lblPhone})
        label->setCursor(Qt::PointingHandCursor);
    // The focus stays where it was.
    return false;
}

void CDlgSelect::PaintClient(QPainter &painter, const QRect &rect)
{
    painter.fillRect(rect, Qt::white);
    painter.drawImage(30, 40, LoadPngImage(202, "PNG"));
    painter.drawImage(30, 66, LoadPngImage(207, "PNG"));
}

void CDlgSelect::OnLButtonDown(UINT nFlags, QPoint point)
{
    if (nFlags == kIdClose)
        OnCancel();
    else if (nFlags == kIdMobile)
        EndDialog(SELECT_MOBILE);
    else if (nFlags == kIdPhone)
        EndDialog(SELECT_PHONE);
    else
        ZDialog::OnLButtonDown(nFlags, point);
}

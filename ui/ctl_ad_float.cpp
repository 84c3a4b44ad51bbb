/*
 * Shows the session's message 1 as a strip that removes itself when its label or button is
 * pressed. CreateStrip sets the geometry before it creates the window, because OnInitDialog lays
 * out both children from rect().
 */
#include "ui/ctl_ad_float.h"

#include <QPainter>

#include "data/session_info.h"
#include "service/web_url.h"
#include "ui/qt_text.h"

CCtlAdFloat::CCtlAdFloat(QWidget *pane) : Dialog(pane) {}

bool CCtlAdFloat::CreateStrip(const QRect &rect)
{
    setGeometry(rect);
    SetDlgCtrlID(this, kIdStrip);
    return Create(parentWidget());
}

bool CCtlAdFloat::OnInitDialog()
{
    SystemMessage message;
    {
        // The lock covers just the copy; the controls are built after it is released.
        auto lock = g_session.Lock();
        message = g_session.messages[1];
    }
    const QRect c = rect();
    const int right = c.x() + c.width();
    const int bottom = c.y() + c.height();
    // Both corners are inclusive, hence the -1: in a 200 by 20 strip the label spans x 4 to 189
    // and y 2 to 19.
    m_lblText.Create(FromGbk(message.content),
                     QRect(QPoint(c.x() + 4, c.y() + 2), QPoint(right - 10 - 1, bottom - 1)), this, kIdLabel);
    m_lblText.SetLink(QString::fromStdString(AddAccountTail(message.url)));
    m_btnClose.Create(QString(), QRect(right - 10, c.y() + 2, 1, 1), this, kIdClose);
    m_btnClose.SetImage(165);
    return true;
}

void CCtlAdFloat::OnLButtonDown(UINT nFlags, QPoint)
{
    // The label and the button share no id with a real press (those are key flags below 1000).
    if (nFlags == kIdLabel || nFlags == kIdClose)
        DestroyWindow();
}

void CCtlAdFloat::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(170, 170, 255));
}

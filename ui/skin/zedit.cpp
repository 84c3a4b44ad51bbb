/*
 * A line edit that paints its own background and outline around Qt's drawing of the text. The text
 * and background colours reach Qt through the palette set by ApplyColours, while the border colour
 * is read at each paint.
 */
#include "ui/skin/zedit.h"

#include <QPainter>

#include "platform/window/dialog.h"

void DrawControlBorder(QPainter &p, const QRect &rect, COLORREF colour)
{
    if (colour < 0)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(ToQColor(colour), 1));
    p.setBrush(Qt::NoBrush);
    // A 1-pixel pen makes drawRect cover one pixel more each way, so a 100 x 20 rect is passed as
    // 99 x 19.
    p.drawRect(rect.adjusted(0, 0, -1, -1));
    p.restore();
}

ZEdit::ZEdit(QWidget *parent) : QLineEdit(parent)
{
    setFrame(false);
    setTextMargins(2, 0, 2, 0);
    SetFont(RGB(0, 0, 0), 400, "微软雅黑", 12);
}

bool ZEdit::Create(const QRect &rect, QWidget *parent, UINT id)
{
    setParent(parent);
    setGeometry(rect);
    SetDlgCtrlID(this, id);
    SetFont(RGB(0, 0, 0), 400, "微软雅黑", 12);
    show();
    return true;
}

void ZEdit::SetFont(COLORREF textColour, int weight, const QString &face, int size)
{
    m_crText = textColour;
    m_font = MakeFont(face, size, weight);
    setFont(m_font);
    ApplyColours();
}

void ZEdit::ApplyColours()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Text, ToQColor(m_crText));
    pal.setColor(QPalette::Base, ToQColor(m_crBack));
    pal.setColor(QPalette::Window, ToQColor(m_crBack));
    setPalette(pal);
    update();
}

void ZEdit::paintEvent(QPaintEvent *e)
{
    {
        // The inner block ends this painter before QLineEdit opens its own on the same widget.
        QPainter p(this);
        p.fillRect(rect(), ToQColor(m_crBack));
    }
    QLineEdit::paintEvent(e);
    QPainter p(this);
    DrawControlBorder(p, rect(), m_crBorder);
}

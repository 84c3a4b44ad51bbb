/*
 * Draws text in bands, one per line, in a colour chosen from the label's state, and turns a left
 * press into a click for the parent. The mouse handlers keep the state flags and paintEvent reads
 * them. Create sets font, line height and format again, so an owner's own SetFont call has to come
 * after it.
 */
#include "ui/skin/zlabel.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/window/dialog.h"
#include "ui/skin/skin_shell.h"

ZLabel::ZLabel(QWidget *parent) : QWidget(parent), m_font(MakeFont("宋体", 12, 400))
{
    setCursor(Qt::PointingHandCursor);
}

bool ZLabel::Create(const QString &text, const QRect &rect, QWidget *parent, UINT id)
{
    setParent(parent);
    m_text = text;
    setGeometry(rect);
    SetDlgCtrlID(this, id);
    SetFont(400, 16, "宋体", DT_VCENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS, 12);
    show();
    return true;
}

void ZLabel::SetFont(int weight, int lineHeight, const QString &face, int format, int size)
{
    m_font = MakeFont(face, size, weight);
    m_nLineHeight = lineHeight;
    // A negative format keeps the current one.
    if (format >= 0)
        m_nFormat = static_cast<UINT>(format);
    update();
}

void ZLabel::SetWindowText(const QString &text)
{
    m_text = text;
    // A label with a back colour covers all of itself: a new text repaints the label alone, not the
    // window's frame and panes below it (the call pane's clock changes it every second).
    setAttribute(Qt::WA_OpaquePaintEvent, m_crBack >= 0);
    update();
}

QStringList ZLabel::SplitLines(const QString &text)
{
    // "a\n\nb" gives "a", "" and "b", so blank lines keep their band; "a\n" gives just "a", and an
    // empty text gives no lines.
    QStringList lines;
    QString rest = text;
    while (!rest.isEmpty()) {
        const int nl = rest.indexOf('\n');
        if (nl < 0) {
            lines.push_back(rest);
            break;
        }
        lines.push_back(rest.left(nl));
        rest = rest.mid(nl + 1);
    }
    return lines;
}

void ZLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    COLORREF colour = m_crNormal;
    // The first match wins: a disabled label ignores its other flags, and a checked one shows
    // neither press nor hover.
    if (!isEnabled()) {
        colour = m_crDisabled;
    } else if (m_bChecked) {
        colour = m_crChecked;
    } else if (m_bPressed) {
        colour = m_crPressed;
    } else if (m_bHover) {
        colour = m_crHover;
    }
    if (m_crBack >= 0)
        p.fillRect(rect(), ToQColor(m_crBack));
    p.setFont(m_font);
    p.setPen(ToQColor(colour));
    const QStringList lines = SplitLines(m_text);
    for (int i = 0; i < lines.size(); ++i) {
        // With a line height of 16 the third line starts at y = 32; lines beyond the widget's
        // height are clipped.
        DrawText(p, lines[i], QRect(0, i * m_nLineHeight, width(), m_nLineHeight), m_nFormat);
    }
}

void ZLabel::enterEvent(QEnterEvent *)
{
    if (!m_bHover) {
        m_bHover = true;
        update();
    }
}

void ZLabel::leaveEvent(QEvent *)
{
    m_bHover = false;
    update();
}

void ZLabel::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // The click is sent on the press, so moving off the label before the release does not cancel
    // it.
    m_bPressed = true;
    if (!m_strLink.isEmpty())
        OpenUrlInBrowser(m_strLink);
    PostClickToParent(this);
    e->accept();
}

void ZLabel::mouseReleaseEvent(QMouseEvent *)
{
    if (m_bPressed) {
        m_bPressed = false;
        update();
    }
}

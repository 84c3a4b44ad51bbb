/*
 * Draws buttons and check boxes from image strips of five equal rows and reports clicks to the
 * parent on press, not on release. On a paint, CurrentRow turns the widget's state into a row
 * number, which picks both the strip part and the text colour. ZCheck reuses the strip and the
 * click posting but sizes itself from its text and flips m_bChecked on its own. Create comes
 * before SetImage when the button is to take its size from the strip.
 */
#include "ui/skin/zbutton.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/window/dialog.h"
#include "ui/skin/skin_image.h"

ZButton::ZButton(QWidget *parent) : QAbstractButton(parent), m_font(MakeFont("宋体", 12, 400))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QAbstractButton::setFont(m_font);
}

bool ZButton::Create(const QString &text, const QRect &rect, QWidget *parent, UINT id)
{
    setParent(parent);
    setText(text);
    setGeometry(rect);
    SetDlgCtrlID(this, id);
    QAbstractButton::setFont(m_font);
    m_bCreated = true;
    show();
    return true;
}

void ZButton::SetImage(UINT id, COLORREF normal, COLORREF hover, COLORREF pressed, COLORREF checked)
{
    m_pImage = LoadPngImage(id, "PNG");
    if (normal >= 0)
        m_crNormal = normal;
    if (hover >= 0)
        m_crHover = hover;
    if (pressed >= 0)
        m_crPressed = pressed;
    if (checked >= 0)
        m_crChecked = checked;
    // The position stays and only the size changes: a strip of 60 by 100 makes the button 60 by
    // 20.
    if (m_bCreated && parentWidget() != nullptr && !m_pImage.isNull()) {
        setGeometry(QRect(pos(), RowSize()));
    }
    update();
}

void ZButton::SetFont(int weight, const QString &face, int format)
{
    m_font = MakeFont(face, 12, weight);
    if (format >= 0)
        m_nFormat = static_cast<UINT>(format);
    QAbstractButton::setFont(m_font);
    update();
}

void ZButton::SetToolTip(const QString &text)
{
    setToolTip(text);
}

QSize ZButton::RowSize() const
{
    if (m_pImage.isNull())
        return {};
    return QSize(m_pImage.width(), m_pImage.height() / 5);
}

// The order of the tests is the priority: disabled wins over checked, and checked over pressed and
// hover, so a checked button keeps row 3 while it is held down.
int ZButton::CurrentRow() const
{
    if (!isEnabled())
        return 4;
    if (m_bChecked)
        return 3;
    if (isDown())
        return 2;
    if (m_bHover)
        return 1;
    return 0;
}

COLORREF ZButton::RowColour(int row) const
{
    switch (row) {
    case 4:
        return m_crDisabled;
    case 3:
        return m_crChecked;
    case 2:
        return m_crPressed;
    case 1:
        return m_crHover;
    default:
        return m_crNormal;
    }
}

void ZButton::DrawRow(QPainter &p, int row) const
{
    if (m_pImage.isNull())
        return;
    const QSize rs = RowSize();
    // With rows 20 pixels high, row 3 is copied from y = 60 of the strip, unscaled.
    p.drawImage(QRect(QPoint(0, 0), rs), m_pImage, QRect(QPoint(0, row * rs.height()), rs));
}

void ZButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int row = CurrentRow();
    DrawRow(p, row);
    if (!text().isEmpty()) {
        p.setFont(m_font);
        p.setPen(ToQColor(RowColour(row)));
        DrawText(p, text(), rect(), m_nFormat);
    }
}

void ZButton::enterEvent(QEnterEvent *e)
{
    if (!m_bHover) {
        m_bHover = true;
        update();
    }
    QAbstractButton::enterEvent(e);
}

void ZButton::leaveEvent(QEvent *e)
{
    m_bHover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void ZButton::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        PostClickToParent(this);
    QAbstractButton::mousePressEvent(e);
}

// Qt delivers the second press of a quick pair as a double click instead of a press, so it posts a
// click of its own. The base press handler then runs, named explicitly, so no override posts a
// second time.
void ZButton::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        PostClickToParent(this);
    QAbstractButton::mousePressEvent(e);
}

bool ZButton::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

ZCheck::ZCheck(QWidget *parent) : ZButton(parent)
{
    // One colour for all states, so the label looks the same whatever the state; without DT_CENTER
    // the text starts at the left of its rectangle.
    m_crNormal = m_crHover = m_crPressed = m_crChecked = m_crDisabled = RGB(0, 0, 0);
    m_nFormat = DT_VCENTER | DT_SINGLELINE;
}

QSize ZCheck::FittedSize() const
{
    // A text of 50 by 16 beside a box of 15 by 15 gives 71 by 16; the 6 is the gap between them.
    const QSize t = MeasureText(m_font, text());
    const QSize r = RowSize();
    return QSize(t.width() + r.width() + 6, std::max(t.height(), r.height()));
}

void ZCheck::showEvent(QShowEvent *e)
{
    resize(FittedSize());
    ZButton::showEvent(e);
}

void ZCheck::paintEvent(QPaintEvent *)
{
    // The check sizes itself to its text and box whenever it paints.
    const QSize fitted = FittedSize();
    // The size change brings a fresh paint event, so drawing is left to that one.
    if (fitted != size()) {
        resize(fitted);
        return;
    }
    QPainter p(this);
    const int row = m_bChecked ? 3 : 0;
    DrawRow(p, row);
    p.setFont(m_font);
    p.setPen(ToQColor(m_bChecked ? m_crChecked : m_crNormal));
    // The same gap of 6 as in FittedSize; the two must change together or the text no longer fits.
    const int x = RowSize().width() + 6;
    DrawText(p, text(), QRect(x, 0, width() - x, height()), m_nFormat);
}

void ZCheck::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        // Flipped before the base handler posts the click, so a parent that reacts to it reads the
        // new state.
        m_bChecked = !m_bChecked;
        update();
    }
    ZButton::mousePressEvent(e);
}

// Both presses of a quick pair toggle, so a double click ends in the state it began with.
// ZButton's handler does not come back to the press handler above, which would toggle again.
void ZCheck::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        m_bChecked = !m_bChecked;
        update();
    }
    ZButton::mouseDoubleClickEvent(e);
}

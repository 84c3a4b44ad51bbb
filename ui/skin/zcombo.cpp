/*
 * Paints a combo box's background, border, drop-down button and, when it is not editable, its
 * text, leaving the text box and the list to Qt. Those two take their colours from the palette
 * that ApplyColours builds out of the same members the painting uses. The button's row follows the
 * enabled state, the list's visibility and m_bHover.
 */
#include "ui/skin/zcombo.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPainter>

#include "platform/window/dialog.h"
#include "ui/skin/zedit.h"

ZCombo::ZCombo(QWidget *parent) : QComboBox(parent)
{
    SetFont(RGB(0, 0, 0), "微软雅黑", 12);
}

bool ZCombo::Create(const QRect &rect, QWidget *parent, UINT id, bool editable)
{
    setParent(parent);
    setEditable(editable);
    if (editable) {
        // Pressing Enter in the text box must not add the typed text to the list.
        setInsertPolicy(QComboBox::NoInsert);
        lineEdit()->setFrame(false);
    }
    setGeometry(rect);
    SetDlgCtrlID(this, id);
    SetFont(RGB(0, 0, 0), "微软雅黑", 12);
    show();
    return true;
}

void ZCombo::SetFont(COLORREF textColour, const QString &face, int size)
{
    m_crText = textColour;
    m_font = MakeFont(face, size, 400);
    setFont(m_font);
    ApplyColours();
}

void ZCombo::ApplyColours()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Text, ToQColor(m_crText));
    pal.setColor(QPalette::Base, ToQColor(m_crBack));
    pal.setColor(QPalette::Window, ToQColor(m_crBack));
    pal.setColor(QPalette::ButtonText, ToQColor(m_crText));
    setPalette(pal);
    // The text box exists only while the combo is editable.
    if (lineEdit() != nullptr)
        lineEdit()->setPalette(pal);
    view()->setPalette(pal);
    update();
}

// At a width of 100 the button covers x = 80 to 98, which leaves the last column to the border.
QRect ZCombo::ButtonRect() const
{
    // The system's drop-down button (17 pixels inside a 1-pixel edge), widened by 1 on each side.
    return QRect(width() - 20, 1, 19, height() - 2);
}

int ZCombo::CurrentRow() const
{
    if (!isEnabled())
        return 4;
    // An open list wins over hover, so the button looks pressed wherever the pointer is.
    if (view()->isVisible())
        return 2;
    if (m_bHover)
        return 1;
    return 0;
}

void ZCombo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ToQColor(m_crBack));
    DrawControlBorder(p, rect(), m_crBorder);
    if (!m_pImage.isNull()) {
        const int rowH = m_pImage.height() / 5;
        p.drawImage(ButtonRect(), m_pImage, QRect(0, CurrentRow() * rowH, m_pImage.width(), rowH));
    }
    if (!isEditable()) {
        p.setFont(m_font);
        p.setPen(ToQColor(m_crText));
        // At a width of 100 the text gets x = 3 to 78 and ends just before the button.
        DrawText(p, currentText(), QRect(3, 0, ButtonRect().left() - 4, height()),
                 DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
}

void ZCombo::resizeEvent(QResizeEvent *e)
{
    // The base class lays out the text box itself, so our geometry has to be set after it.
    QComboBox::resizeEvent(e);
    if (lineEdit() != nullptr)
        lineEdit()->setGeometry(QRect(3, 2, ButtonRect().left() - 4, height() - 4));
}

void ZCombo::enterEvent(QEnterEvent *e)
{
    m_bHover = true; // shown at the next repaint
    QComboBox::enterEvent(e);
}

void ZCombo::leaveEvent(QEvent *e)
{
    if (m_bHover) {
        m_bHover = false;
        update();
    }
    QComboBox::leaveEvent(e);
}

void ZCombo::hidePopup()
{
    QComboBox::hidePopup();
    // Closing the list with the pointer elsewhere takes the button from row 2 back to row 0, which
    // needs a repaint.
    if (!m_bHover)
        update();
}

// The skinned push button and check box: a five-row image strip (normal, hover, pressed, checked,
// disabled), a text colour per state, and the click convention (a press posts WM_LBUTTONDOWN with the
// control id to the parent window).
#pragma once

#include <QAbstractButton>
#include <QImage>

#include "platform/window/paint.h"
#include "platform/window/window_types.h"

class ZButton : public QAbstractButton
{
    Q_OBJECT

  public:
    explicit ZButton(QWidget *parent = nullptr);

    // Creates the control: text, placeholder rectangle in the parent's coordinates, control id, shown.
    bool Create(const QString &text, const QRect &rect, QWidget *parent, UINT id);
    // Loads strip `id`; each colour that is not negative replaces that state's colour (the disabled colour
    // is not set here). A created button takes the strip's width and a fifth of its height.
    void SetImage(UINT id, COLORREF normal = -1, COLORREF hover = -1, COLORREF pressed = -1,
                  COLORREF checked = -1);
    void SetFont(int weight, const QString &face, int format = -1);
    void SetToolTip(const QString &text);

    // Which strip row a paint uses now (0 normal ... 4 disabled).
    int CurrentRow() const;
    QSize RowSize() const;

    QImage m_pImage;
    COLORREF m_crNormal = RGB(0, 0, 0);
    COLORREF m_crHover = RGB(255, 0, 0);
    COLORREF m_crPressed = RGB(0, 0, 255);
    COLORREF m_crChecked = RGB(0, 255, 0);
    COLORREF m_crDisabled = RGB(160, 160, 160);
    bool m_bHover = false;
    bool m_bChecked = false; // owners set it and call update()
    QFont m_font;
    UINT m_nFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS;

  protected:
    void paintEvent(QPaintEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    bool hitButton(const QPoint &pos) const override;

    void DrawRow(QPainter &p, int row) const;
    COLORREF RowColour(int row) const;
    bool m_bCreated = false;
};

// A check box: rows 0 (unchecked) and 3 (checked); the text stands right of the box; a press toggles it.
class ZCheck : public ZButton
{
    Q_OBJECT

  public:
    explicit ZCheck(QWidget *parent = nullptr);
    // The size the check takes: text width + strip width + 6 by the larger of text and row height.
    QSize FittedSize() const;

  protected:
    void paintEvent(QPaintEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
};

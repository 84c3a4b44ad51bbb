// The skinned combo box: background, border and text colours, and a drop-down button drawn from a
// five-row strip (row 4 disabled, 2 dropped down, 1 hover, 0 otherwise).
#pragma once

#include <QComboBox>
#include <QImage>

#include "platform/window/paint.h"
#include "platform/window/window_types.h"

class ZCombo : public QComboBox
{
    Q_OBJECT

  public:
    explicit ZCombo(QWidget *parent = nullptr);

    // Creates the combo ("微软雅黑" 12, black); an editable one has a text box like a drop-down combo.
    bool Create(const QRect &rect, QWidget *parent, UINT id, bool editable = true);
    void SetFont(COLORREF textColour, const QString &face, int size);
    // Applies m_crBack and m_crText after an owner changed them.
    void ApplyColours();

    // The drop-down button's rectangle and the strip row a paint uses now.
    QRect ButtonRect() const;
    int CurrentRow() const;

    QImage m_pImage;
    COLORREF m_crText = RGB(0, 0, 0);
    COLORREF m_crBack = RGB(255, 255, 255);
    COLORREF m_crBorder = RGB(201, 201, 201);
    QFont m_font;
    bool m_bHover = false;

    void hidePopup() override;

  protected:
    void paintEvent(QPaintEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
};

// The skinned edit box: background and text colours and a 1-pixel border (none when negative).
#pragma once

#include <QLineEdit>

#include "platform/window/paint.h"
#include "platform/window/window_types.h"

class ZEdit : public QLineEdit
{
    Q_OBJECT

  public:
    explicit ZEdit(QWidget *parent = nullptr);

    // Creates the edit ("微软雅黑" 12, weight 400, black on white).
    bool Create(const QRect &rect, QWidget *parent, UINT id);
    void SetFont(COLORREF textColour, int weight, const QString &face, int size);
    // Applies m_crBack and m_crText after an owner changed them.
    void ApplyColours();

    COLORREF m_crBack = RGB(255, 255, 255);
    COLORREF m_crText = RGB(0, 0, 0);
    COLORREF m_crBorder = RGB(201, 201, 201);
    QFont m_font;

  protected:
    void paintEvent(QPaintEvent *e) override;
};

// The 1-pixel outline that the edit and the combo draw: left, bottom, right and top edges of rect.
void DrawControlBorder(QPainter &p, const QRect &rect, COLORREF colour);

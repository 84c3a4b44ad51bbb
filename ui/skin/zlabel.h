// The skinned text label: colours per state, an optional background, one band of m_nLineHeight pixels
// per line of text, an optional link, and the click convention.
#pragma once

#include <QWidget>

#include "platform/window/paint.h"
#include "platform/window/window_types.h"

class ZLabel : public QWidget
{
    Q_OBJECT

  public:
    explicit ZLabel(QWidget *parent = nullptr);

    // Creates the label ("宋体" 12, weight 400, line height 16, single line, vertically centred, ellipsis).
    bool Create(const QString &text, const QRect &rect, QWidget *parent, UINT id);
    void SetLink(const QString &url) { m_strLink = url; }
    void SetFont(int weight, int lineHeight, const QString &face, int format, int size);
    void SetWindowText(const QString &text);
    QString GetWindowText() const { return m_text; }

    COLORREF m_crNormal = RGB(0, 0, 0);
    COLORREF m_crHover = RGB(255, 0, 0);
    COLORREF m_crPressed = RGB(0, 0, 255);
    COLORREF m_crChecked = RGB(0, 255, 0);
    COLORREF m_crDisabled = RGB(160, 160, 160);
    COLORREF m_crBack = -1;
    QString m_strLink;
    QFont m_font;
    UINT m_nFormat = DT_VCENTER | DT_WORD_ELLIPSIS;
    int m_nLineHeight = 16;
    bool m_bHover = false;
    bool m_bChecked = false;

    // The lines a paint draws: the text cut at each line feed, no line after a final one.
    static QStringList SplitLines(const QString &text);

  protected:
    void paintEvent(QPaintEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

  private:
    QString m_text;
    bool m_bPressed = false;
};

// The owner-drawn list: a child window that owns no rows. It scrolls by whole pages, remembers the row
// under the mouse (found by its parent while painting) and the row last pressed, and asks its parent to
// paint everything through WM_ZLIST_DRAW (sent). Its vertical scroll bar is the skinned ZScrollBar.
#pragma once

#include <QFont>
#include <QTimer>
#include <QWidget>

#include "platform/window/window_types.h"
#include "ui/skin/zscrollbar.h"

// Messages to the parent of a list (they mean other things on other windows).
constexpr UINT WM_ZLIST_DRAW = WM_USER + 1000;   // 2024, sent: wParam = ZListDrawInfo*
constexpr UINT WM_ZLIST_CLICK = WM_USER + 1001;  // 2025, posted: left press, m_nSelected set
constexpr UINT WM_ZLIST_DBLCLK = WM_USER + 1003; // 2027, posted: left double click
constexpr UINT WM_ZLIST_RDOWN = WM_USER + 1004;  // 2028, posted: right press, m_nSelected set
constexpr UINT WM_ZLIST_RUP = WM_USER + 1005;    // 2029, posted: right release

constexpr UINT kZListId = 6000;

struct ZListDrawInfo
{
    QPainter *dc;  // paints the list's off-screen picture of the visible area
    int m_nOffset; // the offset at the time of the paint
};

class ZList : public QWidget
{
    Q_OBJECT

  public:
    explicit ZList(QWidget *parent = nullptr);

    // Creates the list on rect (parent's coordinates) with control id 6000 and "宋体" 12.
    bool Create(const QRect &rect, QWidget *parent);
    // Turns the skinned vertical scroll bar on (18 pixels, hot tracking); hidden until the owner sets
    // scroll information.
    void InitSkinScrollBar();

    // The owner's scroll information (min 0, max = content height, page = visible height, pos = offset).
    void SetScrollInfo(const SCROLLINFO &info, bool redraw = true);
    SCROLLINFO GetScrollInfo() const;
    void ShowScrollBar(bool show);
    bool HasVScroll() const;
    ZScrollBar *ScrollBar() const { return m_bar; }

    // The visible area the parent paints (the list less its scroll bar) and the last mouse position in it
    // ((-1, -1) when the mouse is outside).
    QRect GetClientRect() const;
    QPoint GetCursorPos() const { return m_mouse; }

    // A scroll request (the bar's, or the wheel's).
    void OnVScroll(UINT code, int thumbPos);

    QFont m_font;
    int m_nOffset = 0;
    int m_nHover = -1;
    int m_nSelected = -1;

  protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;

  private:
    void Notify(UINT msg);

    ZScrollBar *m_bar = nullptr;
    QPoint m_mouse{-1, -1};
    QTimer m_hoverTimer;
    int m_wheel = 0;
};

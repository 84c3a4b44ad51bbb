// The skinned scroll bar: scroll information as the desktop code keeps it (a range, a page, a position
// and a track position), scroll requests with the SB_ codes, and every part painted from the scroll-bar
// skin PNG 155 through DrawSkinScrollBar.
#pragma once

#include <array>
#include <functional>

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "platform/window/window_types.h"

// Scroll requests, also the item numbers of the skin tables.
constexpr UINT SB_LINEUP = 0;
constexpr UINT SB_LINEDOWN = 1;
constexpr UINT SB_PAGEUP = 2;
constexpr UINT SB_PAGEDOWN = 3;
constexpr UINT SB_THUMBPOSITION = 4;
constexpr UINT SB_THUMBTRACK = 5;
constexpr UINT SB_TOP = 6;
constexpr UINT SB_BOTTOM = 7;
constexpr UINT SB_ENDSCROLL = 8;

constexpr UINT SIF_RANGE = 0x1;
constexpr UINT SIF_PAGE = 0x2;
constexpr UINT SIF_POS = 0x4;
constexpr UINT SIF_TRACKPOS = 0x10;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

struct SCROLLINFO
{
    UINT fMask = SIF_ALL;
    int nMin = 0;
    int nMax = 0;
    UINT nPage = 0;
    int nPos = 0;
    int nTrackPos = 0;
};

// The custom-draw record of one scroll-bar part and the answers.
constexpr UINT CDRF_DODEFAULT = 0;
constexpr UINT CDRF_SKIPDEFAULT = 4;
constexpr UINT CDIS_SELECTED = 1; // pressed
constexpr UINT CDIS_HOT = 64;
constexpr UINT SB_HORZ = 0;
constexpr UINT SB_VERT = 1;
constexpr UINT SB_SIZEBOX = 3;

struct SkinScrollDraw
{
    QPainter *dc;
    RECT rc;
    UINT uItem;  // SB_LINEUP, SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN or SB_THUMBTRACK
    UINT uState; // CDIS_HOT, CDIS_SELECTED or 0
    UINT nBar;   // SB_HORZ, SB_VERT or SB_SIZEBOX
};

// Loads the skin once per process (later calls do nothing).
void LoadScrollBarSkin();
// Paints one part from the skin; answers CDRF_SKIPDEFAULT, or CDRF_DODEFAULT for an unknown bar.
UINT DrawSkinScrollBar(const SkinScrollDraw &draw);
// Where the five slices of a thumb go (first cap, first body, grip, second body, second cap).
std::array<QRect, 5> ThumbSlices(const RECT &rc, UINT bar);
// The source rectangle of a part in PNG 155 (x, y, width, height); {-1,-1,-1,-1} for the unused item 4.
QRect SkinSourceRect(UINT bar, UINT state, UINT item);

// A vertical bar, 18 pixels thick, 18-pixel arrows, a thumb of at least 18 pixels, hot tracking.
class ZScrollBar : public QWidget
{
    Q_OBJECT

  public:
    static constexpr int kThickness = 18;
    static constexpr int kArrow = 18;
    static constexpr int kMinThumb = 18;

    explicit ZScrollBar(QWidget *parent = nullptr);

    // Scroll requests go here: (code, thumb position for SB_THUMBTRACK/SB_THUMBPOSITION).
    std::function<void(UINT code, int pos)> onScroll;

    void SetScrollInfo(const SCROLLINFO &info, bool redraw = true);
    SCROLLINFO GetScrollInfo() const { return m_info; }
    // Sets the position, kept within nMin .. nMax - nPage + 1; returns the previous one.
    int SetScrollPos(int pos, bool redraw = true);
    int GetScrollPos() const { return m_info.nPos; }

    // Parts: 0 up arrow, 1 down arrow, 2 track above the thumb, 3 track below it, 5 thumb.
    QRect PartRect(UINT item) const;
    // The position the thumb stands for when its top is at y.
    int PositionAt(int thumbTop) const;

  protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;

  private:
    int MaxPos() const;
    int PartAt(QPoint p) const;
    void Request(UINT code, int pos = 0);

    SCROLLINFO m_info;
    int m_hot = -1;
    int m_pressed = -1;
    int m_dragOffset = 0;
    QTimer m_repeat;
};

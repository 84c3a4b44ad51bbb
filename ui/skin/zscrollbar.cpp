/*
 * A vertical scroll bar drawn from pieces of one shared skin image. Range, page and position give
 * the rectangles of its parts, and painting and hit testing both use those rectangles. Mouse input
 * becomes scroll codes passed to onScroll; the bar does not move its own position, so the owner
 * answers with SetScrollPos, as ZList does. During a thumb drag the bar is drawn from nTrackPos
 * instead of nPos.
 */
#include "ui/skin/zscrollbar.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

#include "platform/window/paint.h"
#include "ui/skin/skin_image.h"

namespace {

// A source rectangle in the skin image as left, top, width and height; four times -1 marks an item
// with no picture.
struct SkinRect
{
    int x, y, w, h;
};

// [bar 0 horizontal, 1 vertical][state 0 normal, 1 hot, 2 pressed][item 0..9]
constexpr SkinRect kSkin[2][3][10] = {
    {
        {{0, 36, 18, 18},
         {0, 54, 18, 18},
         {0, 198, 1, 18},
         {0, 198, 1, 18},
         {-1, -1, -1, -1},
         {2, 90, 2, 18},
         {2, 162, 3, 18},
         {7, 162, 5, 18},
         {2, 162, 3, 18},
         {15, 126, 2, 18}},
        {{18, 36, 18, 18},
         {18, 54, 18, 18},
         {0, 198, 1, 18},
         {0, 198, 1, 18},
         {-1, -1, -1, -1},
         {20, 90, 2, 18},
         {20, 162, 3, 18},
         {25, 162, 5, 18},
         {20, 162, 3, 18},
         {33, 126, 2, 18}},
        {{36, 36, 18, 18},
         {36, 54, 18, 18},
         {0, 198, 1, 18},
         {0, 198, 1, 18},
         {-1, -1, -1, -1},
         {2, 90, 2, 18},
         {2, 162, 3, 18},
         {7, 162, 5, 18},
         {2, 162, 3, 18},
         {15, 126, 2, 18}},
    },
    {
        {{0, 0, 18, 18},
         {0, 18, 18, 18},
         {0, 180, 18, 1},
         {0, 180, 18, 1},
         {-1, -1, -1, -1},
         {0, 73, 18, 2},
         {0, 75, 18, 3},
         {0, 150, 18, 5},
         {0, 75, 18, 3},
         {0, 122, 18, 2}},
        {{18, 0, 18, 18},
         {18, 18, 18, 18},
         {0, 180, 18, 1},
         {0, 180, 18, 1},
         {-1, -1, -1, -1},
         {18, 73, 18, 2},
         {18, 75, 18, 3},
         {18, 150, 18, 5},
         {18, 75, 18, 3},
         {18, 122, 18, 2}},
        {{36, 0, 18, 18},
         {36, 18, 18, 18},
         {0, 180, 18, 1},
         {0, 180, 18, 1},
         {-1, -1, -1, -1},
         {36, 73, 18, 2},
         {36, 75, 18, 3},
         {36, 150, 18, 5},
         {36, 75, 18, 3},
         {36, 122, 18, 2}},
    },
};

// The skin memory image: PNG 155 on opaque black, made once and kept.
QImage *g_skin = nullptr;

int StateIndex(UINT state)
{
    // Other states, including 0, use the normal pictures.
    return state == CDIS_HOT ? 1 : state == CDIS_SELECTED ? 2 : 0;
}

void Copy(QPainter &p, const QRect &target, const QRect &source)
{
    if (g_skin == nullptr || target.width() <= 0 || target.height() <= 0)
        return;
    // The source is scaled to the target, which is how a strip one pixel thick fills a whole
    // track.
    p.drawImage(target, *g_skin, source);
}

} // namespace

void LoadScrollBarSkin()
{
    if (g_skin != nullptr)
        return;
    // If the PNG cannot be loaded the skin stays black, and later calls do not try again.
    auto *skin = new QImage(72, 234, QImage::Format_RGB32);
    skin->fill(Qt::black);
    const QImage png = LoadPngImage(155, "PNG");
    if (!png.isNull()) {
        QPainter p(skin);
        p.drawImage(0, 0, png);
    }
    g_skin = skin;
}

QRect SkinSourceRect(UINT bar, UINT state, UINT item)
{
    // The item has to be 0 to 9, as it indexes the table unchecked. A vertical bar, hot, item 1
    // gives (18, 18, 18, 18).
    const SkinRect &r = kSkin[bar == SB_HORZ ? 0 : 1][StateIndex(state)][item];
    return QRect(r.x, r.y, r.w, r.h);
}

std::array<QRect, 5> ThumbSlices(const RECT &rc, UINT bar)
{
    // Cap, body, grip, body and cap, in painting order, so later slices cover the overlaps. For
    // top 0 and bottom 49, m is 20 and the slices span 0-2, 2-22, 20-25, 25-48 and 47-49. The
    // extra 3 in the second body makes up for the rounding of m: at length 50 it ends at 48,
    // exactly where the last cap begins.
    if (bar == SB_VERT) {
        const int t = rc.top, b = rc.bottom, l = rc.left, w = rc.Width();
        const int m = (b - t - 9) / 2;
        return {QRect(l, t, w, 2), QRect(l, t + 2, w, m), QRect(l, t + m, w, 5),
                QRect(l, t + m + 5, w, m + 3), QRect(l, b - 2, w, 2)};
    }
    const int l = rc.left, r = rc.right, t = rc.top, h = rc.Height();
    const int m = (r - l - 9) / 2;
    return {QRect(l, t, 2, h), QRect(l + 2, t, m, h), QRect(l + m, t, 5, h), QRect(l + m + 5, t, m + 3, h),
            QRect(r - 2, t, 2, h)};
}

UINT DrawSkinScrollBar(const SkinScrollDraw &d)
{
    QPainter &p = *d.dc;
    const QRect rc = ToQRect(d.rc);
    // CDRF_SKIPDEFAULT tells the caller that the part is dealt with; CDRF_DODEFAULT leaves the
    // drawing to the caller.
    if (d.nBar == SB_SIZEBOX) {
        Copy(p, rc, QRect(0, 216, 18, 18));
        return CDRF_SKIPDEFAULT;
    }
    if (d.nBar != SB_HORZ && d.nBar != SB_VERT)
        return CDRF_DODEFAULT;
    auto src = [&](UINT item) { return SkinSourceRect(d.nBar, d.uState, item); };
    if (d.uItem == SB_THUMBTRACK) {
        const std::array<QRect, 5> slices = ThumbSlices(d.rc, d.nBar);
        for (UINT i = 0; i < 5; ++i)
            Copy(p, slices[i], src(5 + i));
        return CDRF_SKIPDEFAULT;
    }
    // Item 4 has no picture, and items above 9 would read past the table.
    if (d.uItem <= 9 && d.uItem != 4)
        Copy(p, rc, src(d.uItem));
    return CDRF_SKIPDEFAULT;
}

ZScrollBar::ZScrollBar(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFixedWidth(kThickness);
    m_repeat.setInterval(60);
    connect(&m_repeat, &QTimer::timeout, this, [this] {
        // A press starts the timer with 350 ms, which also becomes its interval; setting 60 here
        // makes the following repeats faster.
        m_repeat.setInterval(60);
        if (m_pressed >= 0 && m_pressed <= 3)
            Request(static_cast<UINT>(m_pressed));
    });
    LoadScrollBarSkin();
}

int ZScrollBar::MaxPos() const
{
    // The last position still shows a full page: range 0 to 999 with page 250 ends at 750. The
    // result is not below nMin, which the std::clamp calls on the position rely on.
    return std::max(m_info.nMin, m_info.nMax - std::max(0, static_cast<int>(m_info.nPage) - 1));
}

void ZScrollBar::SetScrollInfo(const SCROLLINFO &info, bool redraw)
{
    if (info.fMask & SIF_RANGE) {
        m_info.nMin = info.nMin;
        m_info.nMax = info.nMax;
    }
    if (info.fMask & SIF_PAGE)
        m_info.nPage = info.nPage;
    if (info.fMask & SIF_POS)
        m_info.nPos = info.nPos;
    // Clamped after all fields are set, since a smaller range or a larger page can push the old
    // position out even when no new one is given.
    m_info.nPos = std::clamp(m_info.nPos, m_info.nMin, MaxPos());
    if (redraw)
        update();
}

int ZScrollBar::SetScrollPos(int pos, bool redraw)
{
    const int old = m_info.nPos;
    m_info.nPos = std::clamp(pos, m_info.nMin, MaxPos());
    if (redraw)
        update();
    return old;
}

QRect ZScrollBar::PartRect(UINT item) const
{
    const int h = height();
    const int trackTop = kArrow;
    const int trackLen = std::max(0, h - 2 * kArrow);
    // With a track of 200, range 0 to 999 and page 250, the thumb is 50 long, unless kMinThumb is
    // larger. Position 375 of 750 then puts it 75 below the track's top, half of the 150 left to
    // move in. The products are 64-bit so that large ranges do not overflow.
    const int span = m_info.nMax - m_info.nMin + 1;
    int thumbLen =
        span > 0 ? static_cast<int>(static_cast<long long>(trackLen) * m_info.nPage / span) : trackLen;
    // The lower limit is cut to the track length, because std::clamp needs its limits in order on
    // a very short bar.
    thumbLen = std::clamp(thumbLen, std::min(kMinThumb, trackLen), trackLen);
    const int range = MaxPos() - m_info.nMin;
    // While the thumb is held it follows the drag position, even if the owner has set a different
    // nPos.
    const int pos = (m_pressed == 5 ? m_info.nTrackPos : m_info.nPos) - m_info.nMin;
    const int thumbTop =
        trackTop +
        (range > 0 ? static_cast<int>(static_cast<long long>(trackLen - thumbLen) * pos / range) : 0);
    switch (item) {
    case SB_LINEUP:
        return QRect(0, 0, kThickness, kArrow);
    case SB_LINEDOWN:
        return QRect(0, h - kArrow, kThickness, kArrow);
    case SB_PAGEUP:
        return QRect(0, trackTop, kThickness, thumbTop - trackTop);
    case SB_PAGEDOWN:
        return QRect(0, thumbTop + thumbLen, kThickness, trackTop + trackLen - thumbTop - thumbLen);
    case SB_THUMBTRACK:
        return QRect(0, thumbTop, kThickness, thumbLen);
    default:
        return {};
    }
}

// The reverse of PartRect: turns a thumb top into a position, rounded to the nearest. With room
// 150 and range 100, one pixel gives (100 + 75) / 150 = 1.
int ZScrollBar::PositionAt(int thumbTop) const
{
    const int trackLen = std::max(0, height() - 2 * kArrow);
    const int thumbLen = PartRect(SB_THUMBTRACK).height();
    const int room = trackLen - thumbLen;
    const int range = MaxPos() - m_info.nMin;
    // A thumb that fills the track cannot move, and room would be a zero divisor below.
    if (room <= 0)
        return m_info.nMin;
    const int y = std::clamp(thumbTop - kArrow, 0, room);
    return m_info.nMin + static_cast<int>((static_cast<long long>(y) * range + room / 2) / room);
}

int ZScrollBar::PartAt(QPoint p) const
{
    // The order matters when the bar is shorter than two arrows: they overlap, and the upper one
    // wins.
    for (UINT item : {SB_LINEUP, SB_LINEDOWN, SB_THUMBTRACK, SB_PAGEUP, SB_PAGEDOWN}) {
        if (PartRect(item).contains(p))
            return static_cast<int>(item);
    }
    return -1;
}

void ZScrollBar::Request(UINT code, int pos)
{
    // Calling an empty std::function would throw, so a bar without an owner's handler drops its
    // requests.
    if (onScroll)
        onScroll(code, pos);
}

void ZScrollBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    for (UINT item : {SB_LINEUP, SB_PAGEUP, SB_PAGEDOWN, SB_LINEDOWN, SB_THUMBTRACK}) {
        const QRect r = PartRect(item);
        if (r.isEmpty())
            continue;
        UINT state = 0;
        // A pressed part stays drawn as pressed until the release, and no other part shows as hot
        // meanwhile.
        if (m_pressed == static_cast<int>(item)) {
            state = CDIS_SELECTED;
        } else if (m_pressed < 0 && m_hot == static_cast<int>(item)) {
            state = CDIS_HOT;
        }
        SkinScrollDraw d{&p, ToRECT(r), item, state, SB_VERT};
        if (DrawSkinScrollBar(d) == CDRF_DODEFAULT)
            p.fillRect(r, palette().button());
    }
}

void ZScrollBar::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pt = e->position().toPoint();
    m_pressed = PartAt(pt);
    if (m_pressed == static_cast<int>(SB_THUMBTRACK)) {
        // Must come before PartRect: m_pressed already selects nTrackPos there, and a value left
        // from an earlier drag would give a wrong offset.
        m_info.nTrackPos = m_info.nPos;
        // Keeps the grabbed point of the thumb under the mouse instead of its top edge.
        m_dragOffset = pt.y() - PartRect(SB_THUMBTRACK).top();
    } else if (m_pressed >= 0) {
        // The first step is immediate; holding the button repeats it after 350 ms and then every
        // 60 ms.
        Request(static_cast<UINT>(m_pressed));
        m_repeat.start(350);
    }
    update();
}

void ZScrollBar::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pt = e->position().toPoint();
    if (m_pressed == static_cast<int>(SB_THUMBTRACK)) {
        const int track = PositionAt(pt.y() - m_dragOffset);
        // Mouse moves that do not change the position send no request, though the thumb is still
        // repainted.
        if (track != m_info.nTrackPos) {
            m_info.nTrackPos = track;
            Request(SB_THUMBTRACK, track);
        }
        update();
        return;
    }
    const int hot = PartAt(pt);
    if (hot != m_hot) {
        m_hot = hot;
        update();
    }
}

void ZScrollBar::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // The timer stops first so that no repeat follows the end notice. A held thumb reports its
    // final position before SB_ENDSCROLL, and a press that hit no part sends neither.
    m_repeat.stop();
    if (m_pressed == static_cast<int>(SB_THUMBTRACK))
        Request(SB_THUMBPOSITION, m_info.nTrackPos);
    if (m_pressed >= 0)
        Request(SB_ENDSCROLL);
    // From here the thumb is drawn at nPos again, so it jumps back if the owner did not take over
    // the dragged position.
    m_pressed = -1;
    update();
}

void ZScrollBar::leaveEvent(QEvent *)
{
    // Clears just the hover; a held part keeps its pressed state while the mouse is outside.
    m_hot = -1;
    update();
}

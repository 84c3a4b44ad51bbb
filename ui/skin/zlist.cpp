/*
 * Shows rows that belong to the parent window, which draws them on request into an off-screen
 * picture. Each paint is also the hit test: it clears the hover row, and the parent sets it again
 * from the mouse position while drawing. Presses then copy that row into the selection and post a
 * notice. Scrolling changes the pixel offset handed to the parent and keeps the scroll bar's
 * position in step with it.
 */
#include "ui/skin/zlist.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>

#include "platform/window/dialog.h"
#include "platform/window/paint.h"

ZList::ZList(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    m_hoverTimer.setSingleShot(true);
    m_hoverTimer.setInterval(5); // the hover notice after 5 ms of rest
    // Each mouse move restarts the timer, so a fast move costs one repaint at its end; that
    // repaint finds the new hover row.
    connect(&m_hoverTimer, &QTimer::timeout, this, [this] { update(); });
}

bool ZList::Create(const QRect &rect, QWidget *parent)
{
    m_nSelected = -1;
    m_nHover = -1;
    m_nOffset = 0;
    m_font = MakeFont("宋体", 12, 400);
    setParent(parent);
    setGeometry(rect);
    SetDlgCtrlID(this, kZListId);
    setFont(m_font);
    show();
    return true;
}

void ZList::InitSkinScrollBar()
{
    if (m_bar != nullptr)
        return;
    LoadScrollBarSkin();
    m_bar = new ZScrollBar(this);
    m_bar->onScroll = [this](UINT code, int pos) { OnVScroll(code, pos); };
    m_bar->hide();
    // The new bar has had no resize event yet, so it is placed by hand; the handler does not use
    // its argument.
    resizeEvent(nullptr);
}

void ZList::SetScrollInfo(const SCROLLINFO &info, bool redraw)
{
    if (m_bar == nullptr)
        InitSkinScrollBar();
    m_bar->SetScrollInfo(info, redraw);
    // Setting scroll information shows the bar even when the content fits, so an owner that wants
    // it hidden calls ShowScrollBar(false) afterwards.
    ShowScrollBar(true);
}

SCROLLINFO ZList::GetScrollInfo() const
{
    return m_bar != nullptr ? m_bar->GetScrollInfo() : SCROLLINFO{};
}

void ZList::ShowScrollBar(bool show)
{
    if (m_bar == nullptr || m_bar->isVisibleTo(this) == show)
        return;
    m_bar->setVisible(show);
    update();
}

bool ZList::HasVScroll() const
{
    // isVisibleTo gives the bar's own state even while the list or its window is still hidden, so
    // the client width is right before the first show.
    return m_bar != nullptr && m_bar->isVisibleTo(this);
}

QRect ZList::GetClientRect() const
{
    return QRect(0, 0, width() - (HasVScroll() ? ZScrollBar::kThickness : 0), height());
}

void ZList::resizeEvent(QResizeEvent *)
{
    if (m_bar != nullptr)
        m_bar->setGeometry(width() - ZScrollBar::kThickness, 0, ZScrollBar::kThickness, height());
}

void ZList::paintEvent(QPaintEvent *)
{
    const QRect client = GetClientRect();
    if (client.isEmpty())
        return;
    // A new pixmap has undefined content, so the parent has to paint the whole area, including the
    // part below its last row.
    QPixmap memory(client.size());
    {
        QPainter mem(&memory);
        mem.setFont(m_font);
        m_nHover = -1;
        ZListDrawInfo info{&mem, m_nOffset};
        if (Window *parent = Window::FromWidget(parentWidget())) {
            // The message is sent, not posted: info and its painter live on this stack and are
            // gone once the block ends.
            SendMessage(parent->GetSafeHwnd(), WM_ZLIST_DRAW, reinterpret_cast<WPARAM>(&info), 0);
        }
    }
    QPainter p(this);
    p.drawPixmap(0, 0, memory);
}

void ZList::OnVScroll(UINT code, int thumbPos)
{
    const SCROLLINFO si = GetScrollInfo();
    const int page = static_cast<int>(si.nPage);
    const int clientHeight = GetClientRect().height();
    int newPos = si.nPos;
    switch (code) {
    case SB_LINEUP:
    case SB_PAGEUP:
    case SB_TOP:
        m_nOffset = std::max(0, m_nOffset - page);
        newPos = si.nPos - page;
        break;
    case SB_LINEDOWN:
    case SB_PAGEDOWN:
    case SB_BOTTOM:
        // The last offset puts the end of the content at the bottom edge: with nMax 1000, height
        // 300 and page 300, a step down from 600 stops at 700. Content shorter than the view gives
        // 0.
        m_nOffset = std::max(0, std::min(m_nOffset + page, si.nMax - clientHeight));
        newPos = si.nPos + page;
        break;
    case SB_THUMBTRACK:
        if (thumbPos < si.nMax) {
            m_nOffset = thumbPos;
            update();
        }
        if (m_bar != nullptr)
            m_bar->SetScrollPos(thumbPos);
        return;
    default:
        return;
    }
    // newPos may lie outside the range here; the bar clamps it.
    if (m_bar != nullptr)
        m_bar->SetScrollPos(newPos);
    update();
}

void ZList::wheelEvent(QWheelEvent *e)
{
    if (!HasVScroll()) {
        // Without a scroll bar the event is left for the parent widget to handle.
        e->ignore();
        return;
    }
    e->accept();
    // One step per notch (120); small touch-pad deltas add up to a notch first.
    m_wheel += e->angleDelta().y();
    // Deltas of 50, 50 and 50 add up to 150: one step up, with 30 kept for the next event.
    while (m_wheel >= 120 || m_wheel <= -120) {
        OnVScroll(m_wheel > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
        m_wheel += m_wheel > 0 ? -120 : 120;
    }
}

void ZList::mouseMoveEvent(QMouseEvent *e)
{
    m_mouse = e->position().toPoint();
    m_hoverTimer.start();
}

void ZList::leaveEvent(QEvent *)
{
    m_mouse = QPoint(-1, -1);
    update();
}

void ZList::Notify(UINT msg)
{
    if (Window *parent = Window::FromWidget(parentWidget()))
        PostMessage(parent->GetSafeHwnd(), msg, 0, 0);
}

void ZList::mousePressEvent(QMouseEvent *e)
{
    m_mouse = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        // The row comes from the last paint, not from a test at the press point; it is -1 when
        // that paint found none.
        m_nSelected = m_nHover;
        Notify(WM_ZLIST_CLICK);
    } else if (e->button() == Qt::RightButton) {
        m_nSelected = m_nHover;
        Notify(WM_ZLIST_RDOWN);
    }
}

void ZList::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::RightButton)
        Notify(WM_ZLIST_RUP);
}

void ZList::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        Notify(WM_ZLIST_DBLCLK);
}

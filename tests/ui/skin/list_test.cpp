/*
 * Sends wheel, mouse and scroll requests to a ZList inside a ListOwner and checks the offset, the
 * hover row, the selection and the messages the parent logs. The scroll range and hover row come
 * out of the parent's painting, so Make paints once, and tests that move the pointer over rows
 * paint again before they press. The last test calls the scroll bar's drawing functions without a
 * list.
 */
#include <gtest/gtest.h>

#include "list_owner.h"
#include "platform/window/qt_wait.h"
#include "ui/skin/zlist.h"
#include "ui/skin/zscrollbar.h"
#include "ui_helpers.h"

using namespace std::chrono_literals;

namespace {

class ListTest : public testing::Test
{
  protected:
    void Make(int rows)
    {
        // Rows are 35 high: 10 rows make 350 and 20 make 700, while 3 make 105 and leave the 300
        // high view without a bar.
        owner = std::make_unique<ListOwner>(rows);
        owner->resize(282, 300);
        owner->Create();
        owner->list.Create(QRect(0, 0, 282, 300), owner.get());
        owner->list.InitSkinScrollBar();
        Grab(&owner->list); // the first paint sets the scroll information
    }
    std::unique_ptr<ListOwner> owner;
};

TEST_F(ListTest, CreateGivesIdFontAndEmptyState)
{
    Make(10);
    EXPECT_EQ(GetDlgCtrlID(&owner->list), 6000u);
    EXPECT_EQ(owner->list.m_nSelected, -1);
    EXPECT_EQ(owner->list.m_nOffset, 0);
    EXPECT_EQ(owner->list.m_font.pixelSize(), 12);
    EXPECT_TRUE(owner->list.HasVScroll());
    EXPECT_EQ(owner->list.GetClientRect().width(), 282 - 18);
}

TEST_F(ListTest, WheelStepsOnePageNeverPastTheEnd)
{
    Make(10); // content 350 in 300
    Wheel(&owner->list, -120);
    // A notch asks for a page of 300, but the offset stops at 350 - 300 = 50.
    EXPECT_EQ(owner->list.m_nOffset, 50);
    Wheel(&owner->list, -120);
    EXPECT_EQ(owner->list.m_nOffset, 50);
    Wheel(&owner->list, 120);
    EXPECT_EQ(owner->list.m_nOffset, 0);
    Wheel(&owner->list, 120);
    EXPECT_EQ(owner->list.m_nOffset, 0);
    // Small touch-pad deltas make one step once they add up to a notch.
    for (int i = 0; i < 5; ++i)
        Wheel(&owner->list, -24);
    EXPECT_EQ(owner->list.m_nOffset, 50);
}

TEST_F(ListTest, WheelWithoutScrollBarIsNotHandled)
{
    Make(3);
    EXPECT_FALSE(owner->list.HasVScroll());
    QWheelEvent e(QPointF(5, 5), owner->list.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    e.accept();
    QApplication::sendEvent(&owner->list, &e);
    EXPECT_EQ(owner->list.m_nOffset, 0);
}

TEST_F(ListTest, ScrollRequests)
{
    Make(20); // content 700 in 300
    ZList &l = owner->list;
    l.OnVScroll(SB_PAGEDOWN, 0);
    EXPECT_EQ(l.m_nOffset, 300);
    EXPECT_EQ(l.GetScrollInfo().nPos, 300);
    l.OnVScroll(SB_BOTTOM, 0);
    EXPECT_EQ(l.m_nOffset, 400) << "max - client height";
    l.OnVScroll(SB_TOP, 0);
    // One page back from 400 gives 100; this request does not jump to 0.
    EXPECT_EQ(l.m_nOffset, 100);
    l.OnVScroll(SB_THUMBPOSITION, 0);
    l.OnVScroll(SB_ENDSCROLL, 0);
    EXPECT_EQ(l.m_nOffset, 100);
    // Dragging the thumb to the very end: the track position stays below the maximum.
    l.OnVScroll(SB_THUMBTRACK, 401);
    // One more than the paged limit of 400, as tracking may reach max - page + 1 = 700 - 300 + 1.
    EXPECT_EQ(l.m_nOffset, 401);
    EXPECT_EQ(l.GetScrollInfo().nPos, 401);
    l.OnVScroll(SB_THUMBTRACK, 700);
    EXPECT_EQ(l.m_nOffset, 401) << "a track position at the maximum is not taken";
}

TEST_F(ListTest, ThumbDragReportsTrackPositions)
{
    Make(20);
    ZScrollBar *bar = owner->list.ScrollBar();
    const QRect thumb = bar->PartRect(SB_THUMBTRACK);
    EXPECT_EQ(thumb.top(), 18);
    // Between the two 18 pixel arrows 264 remain. The page is 300 of 701 positions, 0 to 700
    // inclusive, so the thumb gets 79200 / 701 = 112.
    EXPECT_EQ(thumb.height(), (300 - 36) * 300 / 701);
    MouseEvent(bar, QEvent::MouseButtonPress, thumb.center());
    // From the thumb's centre at 73 this is 217 down, more than the 152 pixels of free track, so
    // the position stops at its limit.
    MouseEvent(bar, QEvent::MouseMove, QPoint(9, 290), Qt::LeftButton);
    MouseEvent(bar, QEvent::MouseButtonRelease, QPoint(9, 290));
    EXPECT_EQ(owner->list.m_nOffset, 401) << "the end of the track: max - page + 1";
    // Arrow and track presses are line and page requests.
    bar->SetScrollPos(0);
    // Bar and list each keep a position, so both go back to 0 before the next press.
    owner->list.m_nOffset = 0;
    // y = 290 is on the lower arrow, 282 to 299; its line request moves the list a full page.
    Click(bar, QPoint(9, 290));
    EXPECT_EQ(owner->list.m_nOffset, 300);
}

TEST_F(ListTest, PressesSelectTheHoverRowAndReachTheParent)
{
    Make(10);
    ZList &l = owner->list;
    MouseEvent(&l, QEvent::MouseMove, QPoint(40, 80), Qt::NoButton);
    Grab(&l); // the parent finds the hover row while painting
    EXPECT_EQ(l.m_nHover, 2);
    Click(&l, QPoint(40, 80));
    EXPECT_EQ(l.m_nSelected, 2);
    DoubleClick(&l, QPoint(40, 80));
    ASSERT_TRUE(WaitFor([&] { return owner->notices.size() >= 3; }));
    EXPECT_EQ(owner->notices[0], WM_ZLIST_CLICK);
    EXPECT_EQ(owner->notices[2], WM_ZLIST_DBLCLK);
}

TEST_F(ListTest, RightPressOnEmptyAreaSelectsNothing)
{
    Make(3); // rows end at 105
    ZList &l = owner->list;
    // Starts with a selection, so the -1 logged with both messages shows that the press cleared it
    // before the parent was told.
    l.m_nSelected = 1;
    MouseEvent(&l, QEvent::MouseMove, QPoint(40, 250), Qt::NoButton);
    Grab(&l);
    Click(&l, QPoint(40, 250), Qt::RightButton);
    ASSERT_TRUE(WaitFor([&] { return owner->notices.size() == 2; }));
    EXPECT_EQ(owner->notices, (std::vector<UINT>{WM_ZLIST_RDOWN, WM_ZLIST_RUP}));
    EXPECT_EQ(owner->selectedAtNotice, (std::vector<int>{-1, -1}));
}

TEST(ScrollSkin, TablesAndThumbSlices)
{
    EXPECT_EQ(SkinSourceRect(SB_VERT, 0, SB_LINEUP), QRect(0, 0, 18, 18));
    EXPECT_EQ(SkinSourceRect(SB_VERT, CDIS_HOT, SB_LINEUP), QRect(18, 0, 18, 18));
    EXPECT_EQ(SkinSourceRect(SB_VERT, CDIS_SELECTED, SB_LINEUP), QRect(36, 0, 18, 18));
    EXPECT_EQ(SkinSourceRect(SB_VERT, 2, SB_LINEUP), QRect(0, 0, 18, 18)) << "other states are normal";
    EXPECT_EQ(SkinSourceRect(SB_HORZ, 0, SB_LINEUP), QRect(0, 36, 18, 18));
    EXPECT_EQ(SkinSourceRect(SB_VERT, 0, SB_PAGEDOWN), QRect(0, 180, 18, 1));
    EXPECT_EQ(SkinSourceRect(SB_HORZ, CDIS_HOT, 9), QRect(33, 126, 2, 18));
    EXPECT_EQ(SkinSourceRect(SB_VERT, 0, 4), QRect(-1, -1, -1, -1));

    const auto v = ThumbSlices(RECT{0, 100, 18, 130}, SB_VERT);
    // The slices leave no gap from 100 to 129, but slice 1 runs to 111 while slice 2 starts at
    // 110, so two rows belong to both.
    const int heights[] = {2, 10, 5, 13, 2};
    const int tops[] = {100, 102, 110, 115, 128};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(v[i].height(), heights[i]) << i;
        EXPECT_EQ(v[i].top(), tops[i]) << i;
    }
    const auto h = ThumbSlices(RECT{50, 0, 81, 18}, SB_HORZ);
    EXPECT_EQ(h[1], QRect(52, 0, 11, 18));
    EXPECT_EQ(h[4], QRect(79, 0, 2, 18));

    LoadScrollBarSkin();
    LoadScrollBarSkin();
    QImage img(18, 18, QImage::Format_RGB32);
    // Red stands for untouched pixels: the last check needs the centre to have changed.
    img.fill(Qt::red);
    QPainter p(&img);
    // The bar kind 2 is neither SB_HORZ nor SB_VERT, so the drawing is left to the default.
    EXPECT_EQ(DrawSkinScrollBar(SkinScrollDraw{&p, RECT{0, 0, 18, 18}, SB_LINEUP, 0, 2}), CDRF_DODEFAULT);
    EXPECT_EQ(DrawSkinScrollBar(SkinScrollDraw{&p, RECT{0, 0, 18, 18}, 0, 0, SB_SIZEBOX}), CDRF_SKIPDEFAULT);
    EXPECT_EQ(DrawSkinScrollBar(SkinScrollDraw{&p, RECT{0, 0, 18, 18}, SB_LINEUP, CDIS_HOT, SB_VERT}),
              CDRF_SKIPDEFAULT);
    p.end();
    EXPECT_NE(img.pixelColor(9, 9), QColor(Qt::red));
}

} // namespace

/*
 * Drives skinned dialogs with synthetic mouse, key and close events and checks geometry, painted
 * pixels and which handler ran. TestDialog records the presses and cancels that reach it, while
 * the fixture's counters tell how often a press began a move or a resize of the window. The
 * cutting of the frame picture and the rounded region are also checked by direct calls that need
 * no window.
 */
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/window/move_counter.h"
#include "platform/window/qt_wait.h"
#include "ui/skin/skin_image.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"
#include "ui_helpers.h"

using namespace std::chrono_literals;

namespace {

// Logs each press before acting on it. A press from the close button comes in as id 10000 and
// turns into OnCancel, which counts it and then ends the dialog.
class TestDialog : public ZDialog
{
  public:
    TestDialog(int w, int h, QWidget *parent = nullptr) : ZDialog(parent, w, h) {}
    ZButton m_btnClose;
    std::vector<UINT> downs;
    int oks = 0;
    int cancels = 0;
    bool modal = false;
    bool OnInitDialog() override
    {
        ZDialog::OnInitDialog();
        CreateCloseButton(m_btnClose, 10000);
        return true;
    }
    void OnLButtonDown(UINT id, QPoint pt) override
    {
        downs.push_back(id);
        // The return keeps the button's press from the base handler, which would start a window
        // drag.
        if (id == 10000) {
            OnCancel();
            return;
        }
        ZDialog::OnLButtonDown(id, pt);
    }
    void OnCancel() override
    {
        ++cancels;
        // The flag has to be set before DoModal: EndCancel ends a modal loop, DestroyCancel a
        // dialog opened with Create.
        if (modal) {
            EndCancel();
        } else {
            DestroyCancel();
        }
    }
};

class CountingPane : public ZPane
{
  public:
    using ZPane::ZPane;
};

using FrameTest = MoveCountingTest;

TEST_F(FrameTest, ContentSizeGivesTheWindowAndContentRectangle)
{
    TestDialog d(200, 120);
    d.Create();
    // 200 + 1 + 1 for the side edges, 120 + 28 + 1 for the title band and the bottom edge. The
    // RECT below has exclusive ends, so 201 - 1 and 148 - 28 give the content size back.
    EXPECT_EQ(d.size(), QSize(202, 149));
    const RECT rc = ToRECT(d.ClientRect());
    EXPECT_EQ(rc.left, 1);
    EXPECT_EQ(rc.top, 28);
    EXPECT_EQ(rc.right, 201);
    EXPECT_EQ(rc.bottom, 148);
    EXPECT_EQ(d.minimumSize(), QSize(202, 79));
    EXPECT_EQ(d.m_crTitle, RGB(114, 221, 250));
    EXPECT_EQ(d.m_titleFont.weight(), QFont::DemiBold);
    EXPECT_EQ(d.m_titleFont.pixelSize(), 12);
    // The default content is RGB(240,243,243).
    const QImage shot = Grab(&d);
    EXPECT_EQ(shot.pixelColor(100, 100), QColor(240, 243, 243));
    // The close button: 32 × 17 at (W - 35, 1).
    EXPECT_EQ(d.m_btnClose.geometry(), QRect(202 - 35, 1, 32, 17));
    EXPECT_EQ(d.m_btnClose.toolTip(), QString::fromUtf8("关闭"));
}

TEST_F(FrameTest, TitleBandStretchesFrom272Pixels)
{
    auto at = [](int w) { return FramePieces(w, 100, 302, 79, 28, 1, 71); };
    const auto narrow = at(271);
    ASSERT_EQ(narrow.size(), 7u);
    // When room is short the right part loses pixels on its left: 271 - 10 = 261 are needed, so
    // the source starts at 302 - 261 = 41.
    EXPECT_EQ(narrow[1].source, QRect(41, 0, 261, 28));
    EXPECT_EQ(narrow[1].target, QRect(10, 0, 261, 28));
    const auto edge = at(272);
    ASSERT_EQ(edge.size(), 8u);
    EXPECT_EQ(edge[1].target.width(), 0) << "the middle piece starts, 0 wide";
    EXPECT_EQ(edge[2].source, QRect(40, 0, 262, 28));
    const auto wide = at(400);
    // The right part keeps its 262 pixels and the middle takes the rest, 400 - 10 - 262 = 128,
    // stretched from a source 30 wide.
    EXPECT_EQ(wide[1].source, QRect(10, 0, 30, 28));
    EXPECT_EQ(wide[1].target, QRect(10, 0, 128, 28));
    EXPECT_EQ(wide[2].target, QRect(138, 0, 262, 28));
    // Side edges over the content height only, bottom corners 10 × 1.
    EXPECT_EQ(wide[3].target, QRect(0, 28, 1, 71));
    EXPECT_EQ(wide[4].target, QRect(399, 28, 1, 71));
    EXPECT_EQ(wide[5].target, QRect(0, 99, 10, 1));
    EXPECT_EQ(wide[7].source, QRect(292, 78, 10, 1));
}

TEST_F(FrameTest, RegionRoundsTheTopCornersOnly)
{
    const QRegion r = ZDialog::RoundRegion(100, 50);
    // Row 0 loses two pixels at each end and row 1 loses one; from row 2 down the full width
    // stays.
    for (QPoint out : {QPoint(0, 0), QPoint(1, 0), QPoint(98, 0), QPoint(99, 0), QPoint(0, 1), QPoint(99, 1)})
        EXPECT_FALSE(r.contains(out)) << out.x() << "," << out.y();
    for (QPoint in : {QPoint(2, 0), QPoint(1, 1), QPoint(98, 1), QPoint(0, 49), QPoint(99, 49), QPoint(0, 2)})
        EXPECT_TRUE(r.contains(in)) << in.x() << "," << in.y();
    TestDialog d(200, 120);
    d.Create();
    EXPECT_EQ(d.mask(), ZDialog::RoundRegion(202, 149));
}

TEST_F(FrameTest, HitTestingCornerTitleAndContent)
{
    TestDialog d(200, 120);
    d.Create();
    MouseEvent(&d, QEvent::MouseButtonPress, QPoint(195, 140)); // bottom-right 16 × 16
    EXPECT_EQ(MoveCountingTest::resizes, 1);
    MouseEvent(&d, QEvent::MouseButtonPress, QPoint(60, 10)); // title band, over the title text
    EXPECT_EQ(MoveCountingTest::moves, 1);
    EXPECT_TRUE(d.downs.empty()) << "the band is not the content's";
    MouseEvent(&d, QEvent::MouseButtonPress, QPoint(60, 80)); // content: the dialog's handler, then a drag
    EXPECT_EQ(d.downs, std::vector<UINT>{MK_LBUTTON});
    EXPECT_EQ(MoveCountingTest::moves, 2);
    // The close button in the band is the button's.
    Click(&d.m_btnClose);
    ASSERT_TRUE(WaitFor([&] { return !d.IsWindow(); }));
    EXPECT_EQ(d.cancels, 1);
    EXPECT_EQ(MoveCountingTest::moves, 2);
}

TEST_F(FrameTest, LongTitleEndsBeforeTheCloseButton)
{
    TestDialog d(200, 120);
    d.setWindowTitle(QString::fromUtf8("一个非常非常非常非常非常非常非常长的标题"));
    d.Create();
    // Hidden so that the button's own pixels are not counted as title ink.
    d.m_btnClose.hide();
    const QImage shot = Grab(&d);
    const QRect ink = InkOf(shot.copy(0, 0, 202, 28), QColor(114, 221, 250), 90);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 13);
    EXPECT_LT(ink.right(), 202 - 31);
}

TEST_F(FrameTest, CloseRequestRunsOnCancel)
{
    TestDialog modeless(200, 120);
    modeless.Create();
    SendMessage(modeless.GetSafeHwnd(), WM_CLOSE);
    EXPECT_FALSE(modeless.IsWindow()) << "a modeless dialog is destroyed";
    TestDialog modal(200, 120);
    modal.modal = true;
    // Set up before DoModal, which does not return until the dialog ends; the timer fires inside
    // its loop.
    QTimer::singleShot(5, &modal, [&] { modal.close(); });
    EXPECT_EQ(modal.DoModal(), IDCANCEL);
}

TEST_F(FrameTest, EnterAndEscDoNothingInAPaneOrTheFrame)
{
    ZDialog d(nullptr, 300, 200);
    d.Create();
    ZPane pane(&d);
    pane.m_rcPane = RECT{1, 28, 283, 128};
    pane.Create();
    EXPECT_EQ(pane.geometry(), QRect(1, 28, 282, 100));
    QLineEdit edit(&pane);
    // Sent to the edit, because a key it does not accept passes on to its parents, the pane and
    // then the dialog.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&edit, &e);
    }
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&d, &esc);
    EXPECT_TRUE(d.IsWindow());
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(pane.IsWindow());
    EXPECT_EQ(Grab(&pane).pixelColor(50, 50), QColor(Qt::white));
}

TEST_F(FrameTest, MoveWindowToKeepsTheSize)
{
    TestDialog d(200, 120);
    d.Create();
    MoveWindowTo(&d, 40, 50);
    EXPECT_EQ(d.geometry(), QRect(40, 50, 202, 149));
}

} // namespace

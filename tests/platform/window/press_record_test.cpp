// The record of left presses and releases that reach the windows, and the press number that a control's
// posted click carries: what DragWindow checks before it starts a move.
#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include "platform/window/dialog.h"
#include "platform/window/press_record.h"
#include "qt_wait.h"

namespace {

// A mouse event as the window system hands it on: to the top-level's window first.
void ToWindow(QWidget *top, QEvent::Type type, Qt::MouseButton button, QPoint at)
{
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(at), top->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(top->windowHandle(), &e);
}

// Reports its clicks as the skinned controls do.
class Control : public QWidget
{
  public:
    using QWidget::QWidget;

  protected:
    void mousePressEvent(QMouseEvent *) override { PostClickToParent(this); }
};

// Keeps the press number of each control click it gets, and whether a drag would start for it.
class ClickDialog : public Dialog
{
  public:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data) override
    {
        if (msg == WM_LBUTTONDOWN && wParam >= 1000) {
            const auto *press = std::any_cast<ClickPress>(&data);
            presses.push_back(press != nullptr ? press->serial : 0);
            heldAtHandler.push_back(press != nullptr && PressHeld(press->serial));
            return 0;
        }
        return Dialog::WindowProc(msg, wParam, lParam, data);
    }
    std::vector<std::uint64_t> presses;
    std::vector<bool> heldAtHandler;
};

TEST(PressRecordTest, FollowsTheLeftPressesAndReleasesThatReachTheWindows)
{
    ClickDialog d;
    d.resize(200, 100);
    d.Create();
    ASSERT_NE(d.windowHandle(), nullptr);
    ToWindow(&d, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
    ToWindow(&d, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(20, 20));
    const std::uint64_t first = LatestPress(); // a press that has been released
    ASSERT_GT(first, 0u);

    ToWindow(&d, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
    EXPECT_EQ(LatestPress(), first + 1);
    EXPECT_TRUE(PressHeld(first + 1));
    EXPECT_TRUE(PressHeld(0)) << "0 asks about the latest press";
    EXPECT_FALSE(PressHeld(first)) << "an older press no longer holds the button";
    ToWindow(&d, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(20, 20));
    EXPECT_FALSE(PressHeld(first + 1));
    EXPECT_FALSE(PressHeld(0));
    EXPECT_FALSE(d.DragWindow()) << "no move once the release has come";

    // The right button is no press of the left; a double click's second press (a press, then a double-click
    // event) is one press.
    ToWindow(&d, QEvent::MouseButtonPress, Qt::RightButton, QPoint(20, 20));
    EXPECT_EQ(LatestPress(), first + 1);
    EXPECT_FALSE(PressHeld(0));
    ToWindow(&d, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(20, 20));
    ToWindow(&d, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
    ToWindow(&d, QEvent::MouseButtonDblClick, Qt::LeftButton, QPoint(20, 20));
    EXPECT_EQ(LatestPress(), first + 2);
    EXPECT_TRUE(PressHeld(first + 2));
    ToWindow(&d, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(20, 20));
}

TEST(PressRecordTest, AControlsPostedClickCarriesItsPress)
{
    ClickDialog d;
    d.resize(200, 100);
    d.Create();
    Control control(&d);
    control.setGeometry(10, 10, 50, 30);
    control.show();
    SetDlgCtrlID(&control, 1001);
    const std::uint64_t before = LatestPress();

    // Handled while the press still holds: the click's press holds.
    ToWindow(&d, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
    ASSERT_TRUE(WaitFor([&] { return d.presses.size() == 1; }));
    ToWindow(&d, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(20, 20));
    // A tap: the release came before the posted click was handled.
    ToWindow(&d, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
    ToWindow(&d, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(20, 20));
    ASSERT_TRUE(WaitFor([&] { return d.presses.size() == 2; }));
    // A click whose press was followed by another press, still held, when it was handled.
    ToWindow(&d, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
    ToWindow(&d, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(20, 20));
    ToWindow(&d, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(100, 50)); // the dialog's own surface
    ASSERT_TRUE(WaitFor([&] { return d.presses.size() == 3; }));
    ToWindow(&d, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(100, 50));

    EXPECT_EQ(d.presses, (std::vector<std::uint64_t>{before + 1, before + 2, before + 3}));
    EXPECT_EQ(d.heldAtHandler, (std::vector<bool>{true, false, false}));
}

} // namespace

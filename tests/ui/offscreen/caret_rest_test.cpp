// The caret's rest: a focused edit in the active window repaints for its blinking only until the quiet
// time has passed without input; any input brings the blinking back; a desktop without blinking is
// never changed.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleHints>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include "platform/window/qt_wait.h"
#include "ui/caret_rest.h"

namespace {

using namespace std::chrono_literals;

// Longer than the 300 ms spans in which blinking is counted, so a caret that has just had input is
// still blinking through the whole of such a span.
constexpr auto kRest = 400ms;

// Counts the paints of a widget.
class PaintCount : public QObject
{
  public:
    // Qt drops the filter when this object is destroyed, so a counter on the stack stops counting
    // at the end of its scope.
    explicit PaintCount(QWidget &w) { w.installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        paints += e->type() == QEvent::Paint ? 1 : 0;
        // False lets the event go on to the widget, so counting doesn't suppress the paint.
        return false;
    }
};

// A window with a focused edit, active, on a desktop blinking at `flashMs`.
class CaretRestTest : public ::testing::Test
{
  protected:
    // Call it once per test, before making a CaretRest: it saves the flash time that TearDown
    // writes back, and a second call would save the test's own value instead.
    void Open(int flashMs)
    {
        m_desktopFlash = QGuiApplication::styleHints()->cursorFlashTime();
        QGuiApplication::styleHints()->setCursorFlashTime(flashMs);
        auto *layout = new QVBoxLayout(&window);
        edit = new QLineEdit(&window);
        layout->addWidget(edit);
        window.resize(200, 60);
        window.show();
        window.activateWindow();
        // The edit gets the focus only once its window is active, as the caret blinks only then.
        ASSERT_TRUE(WaitFor([&] { return window.isActiveWindow(); }));
        edit->setFocus();
        ASSERT_TRUE(WaitFor([&] { return edit->hasFocus(); }));
    }
    // Runs after the test body's CaretRest is gone, so the desktop's own value is the last one
    // written.
    void TearDown() override { QGuiApplication::styleHints()->setCursorFlashTime(m_desktopFlash); }

    // Paints of the edit over a span with no input.
    int PaintsOver(std::chrono::milliseconds span)
    {
        PaintCount count(*edit);
        Pump(span);
        return count.paints;
    }

    QWidget window;
    QLineEdit *edit = nullptr;

  private:
    int m_desktopFlash = 0;
};

TEST_F(CaretRestTest, BlinksUntilTheQuietTimeThenRestsUntilTheNextInput)
{
    Open(200); // a toggle every 100 ms
    CaretRest rest(kRest);
    // With a toggle every 100 ms about three fall into 300 ms; asking for two leaves room for a
    // late timer.
    EXPECT_GE(PaintsOver(300ms), 2) << "the caret blinks at first";
    ASSERT_TRUE(WaitFor([&] { return rest.Resting(); }));
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);
    // A blinking caret would toggle about six times in this span, so zero paints can't be a matter
    // of timing.
    EXPECT_EQ(PaintsOver(600ms), 0) << "a resting caret repaints nothing";

    struct Input
    {
        const char *name;
        std::function<void(QWidget &)> send;
    };
    const std::vector<Input> inputs = {
        {"key",
         [](QWidget &w) {
             // Shift inserts no text, so the repaints counted later don't come from a changed
             // edit.
             QKeyEvent e(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
             QCoreApplication::sendEvent(&w, &e);
         }},
        {"click",
         [](QWidget &w) {
             QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)),
                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(&w, &e);
         }},
        {"wheel",
         [](QWidget &w) {
             QWheelEvent e(QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(&w, &e);
         }},
        {"focus",
         [](QWidget &w) {
             QFocusEvent e(QEvent::FocusIn, Qt::TabFocusReason);
             QCoreApplication::sendEvent(&w, &e);
         }},
    };
    // Each pass starts with the caret at rest, which the last expectation of the pass before has
    // waited for.
    for (const Input &input : inputs) {
        SCOPED_TRACE(input.name);
        input.send(*edit);
        // sendEvent delivers synchronously and no event loop runs in between, so the input itself
        // must have ended the rest.
        EXPECT_FALSE(rest.Resting());
        EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 200);
        EXPECT_GE(PaintsOver(300ms), 2) << "blinking again";
        EXPECT_TRUE(WaitFor([&] { return rest.Resting(); })) << "and resting again";
    }
}

TEST_F(CaretRestTest, LeavingGivesTheDesktopsBlinkingBack)
{
    Open(200);
    {
        CaretRest rest(kRest);
        // The scope is left while resting, so the flash time is 0 when the object goes and 200 has
        // to be put back.
        ASSERT_TRUE(WaitFor([&] { return rest.Resting(); }));
    }
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 200);
    EXPECT_GE(PaintsOver(300ms), 2);
}

TEST_F(CaretRestTest, ADesktopWithoutBlinkingIsLeftAlone)
{
    Open(0);
    CaretRest rest(kRest);
    // Twice the quiet time, 800 ms, so a rest would have begun by now; the key then checks that
    // input doesn't switch blinking on either.
    Pump(kRest * 2);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &key);
    EXPECT_FALSE(rest.Resting());
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);
}

} // namespace

/*
 * Drives dialogs through a live Qt event loop and checks how modal loops end, how messages, clicks
 * and keys find their dialog, and what destruction takes with it. DoModal blocks its caller, so a
 * test that uses it first queues a single-shot timer whose lambda acts from inside the loop.
 * Posted messages need the loop to run before their effect can be checked, while events sent by
 * the two input helpers are handled before the helper returns. The fixture zeroes the move and
 * resize counts before each test and hooks system moves, so drags are counted instead of carried
 * out.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include "move_counter.h"
#include "qt_wait.h"
#include "recorder.h"

using namespace std::chrono_literals;

namespace {

using DialogTest = MoveCountingTest;

// Delivers straight to the widget and synchronously, so a test can check the result on the next
// line without running the loop.
void Press(QWidget *w, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, mods);
    QApplication::sendEvent(w, &e);
}

void Key(QWidget *w, int key)
{
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST_F(DialogTest, ModalLoopEndsOnlyOnItsOwnEndCall)
{
    // Qt's default is true, so the start-up code must have switched it off before this test runs.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    RecordingDialog d;
    bool stillRunning = false;
    QTimer::singleShot(10, &d, [&] { d.hide(); });                 // the main window hides to the tray
    QTimer::singleShot(30, &d, [&] { QCoreApplication::quit(); }); // a quit request of the application
    // Fires after both the hide and the quit request. The state is saved before EndDialog, because
    // that call is what ends the loop being observed.
    QTimer::singleShot(60, &d, [&] {
        stillRunning = d.IsModalRunning() && d.IsWindow();
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_TRUE(stillRunning);
    EXPECT_FALSE(d.IsWindow()) << "a modal dialog is destroyed when its loop ends";
}

TEST_F(DialogTest, NestedModalLoopsEndInnerFirst)
{
    RecordingDialog outer;
    RecordingDialog inner(&outer, Qt::Window);
    INT_PTR innerResult = 0;
    // The first lambda stays blocked in inner.DoModal while the second runs, so outer is told to
    // end with the inner loop still on the stack above it. If outer returned early, innerResult
    // would still be 0 instead of IDNO.
    QTimer::singleShot(5, &outer, [&] {
        QTimer::singleShot(5, &inner, [&] {
            outer.EndDialog(IDYES); // ends only after the inner loop is left
            inner.EndDialog(IDNO);
        });
        innerResult = inner.DoModal();
    });
    EXPECT_EQ(outer.DoModal(), IDYES);
    EXPECT_EQ(innerResult, IDNO);
}

// A handler that runs a modal dialog still gets the messages posted meanwhile, as they come.
class OpensModal : public RecordingDialog
{
  public:
    // Being a member, it is destroyed before the base widget that is its parent, so Qt's parent
    // never tries to delete it.
    RecordingDialog inner{this, Qt::Window};
    std::vector<UINT> seenDuringModal;
    LRESULT OnMessage(UINT msg, WPARAM w, LPARAM l, const MessageData &data) override
    {
        RecordingDialog::OnMessage(msg, w, l, data);
        if (msg == WM_USER + 1) {
            // A zero timer fires once a loop runs, which here means inside inner.DoModal below. By
            // then WM_USER + 3 is already queued, so the message posted here comes after it.
            QTimer::singleShot(0, this, [this] { PostMessage(WM_USER + 2); });
            inner.DoModal();
        } else if (msg == WM_USER + 2 || msg == WM_USER + 3) {
            seenDuringModal.push_back(msg);
            if (msg == WM_USER + 3)
                inner.EndDialog(IDOK);
        }
        return 0;
    }
};

TEST_F(DialogTest, MessagesArriveInsideAModalLoopThatAHandlerRuns)
{
    OpensModal d;
    d.Create();
    d.PostMessage(WM_USER + 1);
    d.PostMessage(WM_USER + 3); // queued behind the one that opens the modal dialog
    // The handler's modal loop runs inside WaitFor's processEvents call, so the condition is
    // tested again only after that loop has been left. That is why inner can be expected gone
    // below.
    ASSERT_TRUE(WaitFor([&] { return d.seenDuringModal.size() == 2; }));
    EXPECT_EQ(d.seenDuringModal, (std::vector<UINT>{WM_USER + 3, WM_USER + 2}));
    EXPECT_FALSE(d.inner.IsWindow());
}

TEST_F(DialogTest, CloseRequestRunsOnCancel)
{
    RecordingDialog d;
    // Without this the recorder just counts the cancel, and DoModal below would not return.
    d.endOnCancel = true;
    QTimer::singleShot(5, &d, [&] { d.close(); });
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    EXPECT_EQ(d.cancels, 1);

    RecordingDialog modeless;
    modeless.Create();
    EXPECT_EQ(SendMessage(modeless.GetSafeHwnd(), WM_CLOSE), 0);
    EXPECT_EQ(modeless.cancels, 1);
    EXPECT_TRUE(modeless.IsWindow()) << "what OnCancel does is the dialog's choice";
}

TEST_F(DialogTest, DestroyingAPopupUnregistersItAndEverythingInside)
{
    RecordingDialog popup;
    popup.Create();
    RecordingDialog pane(&popup);
    pane.Create();
    const HWND hp = popup.GetSafeHwnd();
    const HWND hc = pane.GetSafeHwnd();
    // No loop runs between these posts and DestroyWindow, so both messages are still queued when
    // their windows go. The 1 ms timer likewise has had no chance to fire. The Pump below gives
    // all three time to show up if they were not dropped.
    PostMessage(hp, WM_USER + 1);
    PostMessage(hc, WM_USER + 1);
    popup.SetTimer(1, 1);
    popup.DestroyWindow();
    EXPECT_FALSE(IsWindow(hp));
    EXPECT_FALSE(IsWindow(hc));
    EXPECT_FALSE(popup.isVisible());
    Pump(30ms);
    EXPECT_TRUE(popup.received.empty());
    EXPECT_TRUE(pane.received.empty());
    EXPECT_TRUE(popup.timers.empty());
}

TEST_F(DialogTest, ControlClickReachesTheParentWithTheControlId)
{
    RecordingDialog d;
    d.resize(200, 100);
    d.Create();
    QWidget holder(&d); // a plain widget between the control and the dialog
    QWidget control(&holder);
    SetDlgCtrlID(&control, 1005);
    // The lookup has to go down through the holder, just as the click has to climb past it to
    // reach the dialog.
    EXPECT_EQ(GetDlgItem(&d, 1005), &control);
    EXPECT_EQ(GetDlgItem(&d, 1006), nullptr);
    EXPECT_TRUE(PostClickToParent(&control));
    EXPECT_TRUE(d.clicks.empty());
    ASSERT_TRUE(WaitFor([&] { return !d.clicks.empty(); }));
    // For a control's click the flags argument holds the control's id, not mouse key flags.
    EXPECT_EQ(d.clicks, std::vector<UINT>{1005});
    // The recorder passes the click on to Dialog's own handler, which asks for a system move, and
    // the fixture's hook counts it.
    EXPECT_EQ(MoveCountingTest::moves, 1) << "the default handler drags for any value";

    QWidget orphan;
    EXPECT_FALSE(PostClickToParent(&orphan));
}

TEST_F(DialogTest, ARealPressGivesTheMouseKeyFlagsAndDrags)
{
    RecordingDialog d;
    d.resize(200, 100);
    d.Create();
    Press(&d, QPoint(50, 50));
    Press(&d, QPoint(50, 50), Qt::ShiftModifier);
    EXPECT_EQ(d.clicks, (std::vector<UINT>{MK_LBUTTON, MK_LBUTTON | MK_SHIFT}));
    EXPECT_EQ(MoveCountingTest::moves, 2);
    EXPECT_TRUE(StartSystemResize(&d));
    EXPECT_EQ(MoveCountingTest::resizes, 1);
}

TEST_F(DialogTest, EnterAndEscReachTheNearestDialog)
{
    RecordingDialog top;
    top.resize(300, 200);
    top.Create();
    QLineEdit inTop(&top);
    RecordingDialog pane(&top);
    pane.Create();
    QLineEdit inPane(&pane);

    // The line edit leaves these keys unaccepted, so Qt offers them to its parent. The pane takes
    // them there, which keeps the outer dialog's counts at 0.
    Key(&inPane, Qt::Key_Return);
    Key(&inPane, Qt::Key_Escape);
    EXPECT_EQ(pane.oks, 1);
    EXPECT_EQ(pane.cancels, 1);
    EXPECT_EQ(top.oks, 0);
    EXPECT_EQ(top.cancels, 0);

    Key(&inTop, Qt::Key_Enter);
    Key(&inTop, Qt::Key_Escape);
    Key(&top, Qt::Key_Return);
    // One from the keypad Enter sent to the line edit and one from Return sent to the dialog
    // itself.
    EXPECT_EQ(top.oks, 2);
    EXPECT_EQ(top.cancels, 1);
}

TEST_F(DialogTest, DefaultOkAndCancelEndTheModalDialog)
{
    // A plain Dialog, because the recorder's OnOK and OnCancel replace the default handlers tested
    // here.
    Dialog d;
    QTimer::singleShot(5, &d, [&] { Key(&d, Qt::Key_Escape); });
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    QTimer::singleShot(5, &d, [&] { Key(&d, Qt::Key_Return); });
    EXPECT_EQ(d.DoModal(), IDOK);
    d.Create();
    d.EndDialog(IDOK); // modeless: hidden, not destroyed
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(d.IsWindow());
}

} // namespace

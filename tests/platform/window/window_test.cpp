/*
 * Checks window handles, posted and sent messages, and timers, including their use from other
 * threads and around a window's destruction. A post just queues, so the tests run the loop until
 * the recorder holds what they expect; a send returns the handler's result, directly on the
 * user-interface thread or after blocking a worker. Worker threads use the handle value, not the
 * window object, which lets the window go while they are still calling. Checks that something does
 * not arrive clear or start with empty records, then run the loop for a short span.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "qt_wait.h"
#include "recorder.h"

using namespace std::chrono_literals;

namespace {

constexpr UINT WM_TEST = WM_USER + 7;

TEST(WindowHandle, HandlesAreGivenOnCreateAndNeverReused)
{
    RecordingDialog a;
    EXPECT_EQ(a.GetSafeHwnd(), 0u);
    EXPECT_FALSE(PostMessage(a.GetSafeHwnd(), WM_TEST));
    ASSERT_TRUE(a.Create());
    const HWND first = a.GetSafeHwnd();
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(IsWindow(first));
    EXPECT_EQ(Window::FromHandle(first), &a);
    a.DestroyWindow();
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(a.isVisible());
    ASSERT_TRUE(a.Create());
    // The same object gets a new number on its second Create, so a handle kept from its first life
    // cannot reach its second.
    EXPECT_NE(a.GetSafeHwnd(), first);
    EXPECT_TRUE(IsWindow(a.GetSafeHwnd()));
}

TEST(PostMessage, IsQueuedAndDeliveredInOrderWithItsValues)
{
    RecordingDialog w;
    w.Create();
    EXPECT_TRUE(PostMessage(w.GetSafeHwnd(), WM_TEST, 1, 10));
    EXPECT_TRUE(PostMessage(w.GetSafeHwnd(), WM_TEST, 2, 20, std::string("Login")));
    EXPECT_TRUE(w.received.empty()) << "a post is never handled inside the call";
    ASSERT_TRUE(WaitFor([&] { return w.received.size() == 2; }));
    EXPECT_EQ(w.received[0].wParam, 1u);
    EXPECT_EQ(w.received[0].lParam, 10);
    EXPECT_EQ(w.received[1].wParam, 2u);
    EXPECT_EQ(w.received[1].text, "Login");
}

TEST(PostMessage, ToAGoneWindowIsDroppedWithoutACrash)
{
    // Covers two ways for a window to go: this one is deleted outright, while the other is
    // destroyed but its object stays, so its records can still be read.
    auto *deleted = new RecordingDialog;
    deleted->Create();
    const HWND h = deleted->GetSafeHwnd();
    RecordingDialog destroyed;
    destroyed.Create();
    // Posted while alive, then the window goes before delivery.
    EXPECT_TRUE(PostMessage(h, WM_TEST, 1, 0, std::string("late")));
    EXPECT_TRUE(PostMessage(destroyed.GetSafeHwnd(), WM_TEST, 1, 0));
    delete deleted;
    // Saved before the window goes, because the old value is needed for the refused post further
    // down.
    const HWND d = destroyed.GetSafeHwnd();
    destroyed.DestroyWindow();
    Pump(50ms);
    EXPECT_TRUE(destroyed.received.empty());
    // Posted after the window went.
    EXPECT_FALSE(PostMessage(h, WM_TEST));
    EXPECT_FALSE(PostMessage(d, WM_TEST));
    EXPECT_FALSE(PostMessage(0, WM_TEST));
    Pump(20ms);
    EXPECT_TRUE(destroyed.received.empty());
}

TEST(PostMessage, FromManyThreadsKeepsEachThreadsOrder)
{
    RecordingDialog w;
    w.Create();
    const HWND h = w.GetSafeHwnd();
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([h, t] {
            for (int i = 0; i < kEach; ++i)
                PostMessage(h, WM_TEST, static_cast<WPARAM>(t), i, std::string(8, 'x'));
        });
    }
    // The user-interface thread runs no loop while it joins, so this finishes only if a post never
    // waits for delivery.
    for (auto &th : threads)
        th.join();
    ASSERT_TRUE(WaitFor([&] { return w.received.size() == kThreads * kEach; }));
    // Starting at -1 makes 0 the first number expected from each thread. Threads may interleave
    // freely, but a lost, repeated or swapped message within one breaks the + 1 step.
    std::vector<LPARAM> last(kThreads, -1);
    for (const auto &r : w.received) {
        EXPECT_EQ(r.lParam, last[r.wParam] + 1);
        last[r.wParam] = r.lParam;
    }
}

TEST(PostMessage, WhileTheWindowIsDestroyedOnTheUiThread)
{
    // Workers post to a window that the user-interface thread destroys and deletes meanwhile.
    auto *w = new RecordingDialog;
    w->Create();
    const HWND h = w->GetSafeHwnd();
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::thread poster([&] {
        while (!stop) {
            if (!PostMessage(h, WM_TEST, 0, 0, std::string("x")))
                ++refused;
        }
    });
    // Lets posts be delivered to the live window first, so that the destruction falls in the
    // middle of a steady stream.
    Pump(20ms);
    w->DestroyWindow();
    delete w;
    ASSERT_TRUE(WaitFor([&] { return refused.load() > 0; }));
    stop = true;
    poster.join();
    // Runs the loop once more for posts that were accepted before the window went and may still be
    // queued.
    Pump(20ms);
}

TEST(SendMessage, OnTheUiThreadIsADirectCall)
{
    RecordingDialog w;
    w.Create();
    EXPECT_EQ(SendMessage(w.GetSafeHwnd(), WM_TEST, 41, 0), 42);
    ASSERT_EQ(w.received.size(), 1u);
    // A handled message would have returned 1 + 1, so 0 shows that there was no window to answer.
    EXPECT_EQ(SendMessage(0, WM_TEST, 1, 0), 0);
}

TEST(SendMessage, FromAWorkerBlocksUntilHandled)
{
    RecordingDialog w;
    w.Create();
    const HWND h = w.GetSafeHwnd();
    // -1 marks a send that has not returned: the recorder answers 9 + 1 = 10, and a send without a
    // window gives 0.
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] { result = SendMessage(h, WM_TEST, 9, 0, std::string("task")); });
    // The loop must run before the join, since the worker stays blocked until this thread handles
    // its message. Joining first would deadlock.
    ASSERT_TRUE(WaitFor([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 10);
    ASSERT_EQ(w.received.size(), 1u);
    EXPECT_EQ(w.received[0].text, "task");
}

TEST(SendMessage, FromAWorkerIsReleasedWhenTheWindowGoes)
{
    auto w = std::make_unique<RecordingDialog>();
    w->Create();
    const HWND h = w->GetSafeHwnd();
    std::atomic<bool> started{false};
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] {
        started = true;
        result = SendMessage(h, WM_TEST, 9, 0);
    });
    // Destroy before the loop runs again, so the send cannot be delivered.
    while (!started)
        std::this_thread::yield();
    // The flag is set just before the send, so this pause gives the worker time to get into the
    // call and block there.
    std::this_thread::sleep_for(5ms);
    w->DestroyWindow();
    ASSERT_TRUE(WaitFor([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 0);
    // The object is still owned here after DestroyWindow, so its records can be read.
    EXPECT_TRUE(w->received.empty());
}

TEST(Timers, FireWithTheirIdUntilKilled)
{
    RecordingDialog w;
    EXPECT_FALSE(w.SetTimer(1, 0)) << "no timers without a window";
    w.Create();
    EXPECT_TRUE(w.SetTimer(5, 10));
    // A period of 0 is accepted and still has to tick.
    EXPECT_TRUE(w.SetTimer(6, 0));
    ASSERT_TRUE(WaitFor([&] {
        return std::count(w.timers.begin(), w.timers.end(), 5u) >= 3 &&
               std::count(w.timers.begin(), w.timers.end(), 6u) >= 1;
    }));
    EXPECT_TRUE(w.KillTimer(5));
    EXPECT_TRUE(w.KillTimer(6));
    EXPECT_FALSE(w.KillTimer(6));
    w.timers.clear();
    // Four periods of the 10 ms timer, enough for a tick to show if the kill had not worked.
    Pump(40ms);
    EXPECT_TRUE(w.timers.empty());
}

TEST(Timers, SettingARunningIdRestartsItAndDestroyStopsAll)
{
    RecordingDialog w;
    w.Create();
    w.SetTimer(7, 60);
    Pump(40ms);
    w.timers.clear();
    w.timerTimes.clear();
    const auto restart = std::chrono::steady_clock::now();
    w.SetTimer(7, 60); // restarted: the next tick comes 60 ms from now, not 20
    ASSERT_TRUE(WaitFor([&] { return !w.timers.empty(); }));
    // An unrestarted timer would tick about 20 ms after this point. The 5 ms below the full period
    // allow for a timer that fires slightly early.
    EXPECT_GE(w.timerTimes.front() - restart, 55ms);
    w.SetTimer(8, 5);
    w.DestroyWindow();
    w.timers.clear();
    // Six periods of timer 8, which was set just before the window was destroyed.
    Pump(30ms);
    EXPECT_TRUE(w.timers.empty());
}

} // namespace

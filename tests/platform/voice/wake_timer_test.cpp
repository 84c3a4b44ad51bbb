// The process thread's wake timer, driven from other threads (also under ThreadSanitizer).
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include "wake_timer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count();
}

int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// ---- the wake timer

TEST(WakeTimer, ReturnsAtTheDeadlineAtAWakeOrAtTheTimeOut)
{
    voe::WakeTimer timer;
    auto start = Clock::now();
    timer.ArmAt(SteadyMs() + 60);
    timer.Wait(5000);
    EXPECT_GE(MsSince(start), 55);
    EXPECT_LT(MsSince(start), 3000);

    start = Clock::now();
    std::thread waker([&] {
        std::this_thread::sleep_for(milliseconds(50));
        timer.Wake();
    });
    timer.Wait(-1);
    waker.join();
    EXPECT_GE(MsSince(start), 45);

    timer.Wake(); // a wake before the wait is not lost
    start = Clock::now();
    timer.Wait(5000);
    EXPECT_LT(MsSince(start), 3000);

    timer.ArmAt(SteadyMs() + 30);
    timer.Disarm();
    start = Clock::now();
    timer.Wait(150);
    EXPECT_GE(MsSince(start), 140);
}

// What keeps a device on time from waking the process thread: a deadline moved on before it passes does
// not end the wait. The mover is a thread the scheduler may hold back; a move that came only as its
// deadline passed ends the pushing, and the sleeper is then held to the deadlines moved in time.
TEST(WakeTimer, ADeadlineMovedOnDoesNotWakeTheSleeper)
{
    voe::WakeTimer timer;
    int64_t standing = SteadyMs() + 60; // the last deadline that was moved on before it passed
    timer.ArmAt(standing);
    int moves = 0;
    std::thread pusher([&] {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(milliseconds(20));
            const int64_t now = SteadyMs();
            if (now >= standing)
                return; // held back past the deadline: the sleeper may have gone
            const int64_t next = now + 60;
            timer.ArmAt(next);
            if (SteadyMs() >= standing)
                return; // moved as it passed: the sleeper may have gone at the old one
            standing = next;
            ++moves;
        }
    });
    timer.Wait(5000);
    const int64_t woke = SteadyMs();
    pusher.join();
    EXPECT_GE(woke, standing) << moves << " moves in time";
    EXPECT_LT(woke, standing + 3000);
}

} // namespace

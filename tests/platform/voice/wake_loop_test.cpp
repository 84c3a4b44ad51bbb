// The engine's two sleepers: the process thread's wake timer and the sound server device's event loop,
// each driven from other threads (also under ThreadSanitizer).
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pulse_loop.h"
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
// not end the wait.
TEST(WakeTimer, ADeadlineMovedOnDoesNotWakeTheSleeper)
{
    voe::WakeTimer timer;
    const auto start = Clock::now();
    timer.ArmAt(SteadyMs() + 60);
    std::thread pusher([&] {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(milliseconds(20));
            timer.ArmAt(SteadyMs() + 60);
        }
    });
    timer.Wait(5000);
    pusher.join();
    EXPECT_GE(MsSince(start), 250);
}

// ---- the event loop

struct Counts
{
    std::atomic<int> io{0}, timer{0}, defer{0}, destroyed{0};
};

struct LoopFixture : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(loop.Valid());
        ASSERT_EQ(pipe(fds), 0);
    }
    void TearDown() override
    {
        loop.Stop();
        close(fds[0]);
        close(fds[1]);
    }
    template <typename Done> bool WaitFor(Done done, int ms = 5000)
    {
        const auto end = Clock::now() + milliseconds(ms);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(milliseconds(2));
        }
        return true;
    }

    Counts counts; // outlives the loop, whose end calls destroy callbacks
    voe::PulseLoop loop;
    pa_mainloop_api *api = loop.Api();
    int fds[2] = {-1, -1};
};

TEST_F(LoopFixture, RunsIoTimerAndDeferredEventsSetUpFromAnotherThread)
{
    ASSERT_TRUE(loop.Start("loop_test"));
    loop.Lock();
    pa_io_event *io = api->io_new(
        api, fds[0], PA_IO_EVENT_INPUT,
        [](pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t events, void *user) {
            char c;
            if ((events & PA_IO_EVENT_INPUT) != 0 && read(fd, &c, 1) == 1)
                ++static_cast<Counts *>(user)->io;
        },
        &counts);
    pa_defer_event *defer = api->defer_new(
        api,
        [](pa_mainloop_api *a, pa_defer_event *e, void *user) {
            ++static_cast<Counts *>(user)->defer;
            a->defer_enable(e, 0); // runs once per enabling
        },
        &counts);
    loop.Unlock();

    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(WaitFor([&] { return counts.io.load() == 1 && counts.defer.load() == 1; }));
    // Enabled again from this thread: the sleeping loop is woken for it.
    loop.Lock();
    api->defer_enable(defer, 1);
    loop.Unlock();
    EXPECT_TRUE(WaitFor([&] { return counts.defer.load() == 2; }));

    // A timer in wall-clock time (what the library gives a loop not its own) fires at its time.
    timeval when{};
    gettimeofday(&when, nullptr);
    when.tv_usec += 80000;
    when.tv_sec += when.tv_usec / 1000000;
    when.tv_usec %= 1000000;
    const auto start = Clock::now();
    std::atomic<int64_t> firedAfterMs{-1};
    struct TimerState
    {
        Counts *counts;
        std::atomic<int64_t> *firedAfterMs;
        Clock::time_point start;
    } state{&counts, &firedAfterMs, start};
    loop.Lock();
    pa_time_event *timer = api->time_new(
        api, &when,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *user) {
            auto *s = static_cast<TimerState *>(user);
            *s->firedAfterMs = MsSince(s->start);
            ++s->counts->timer;
        },
        &state);
    loop.Unlock();
    EXPECT_TRUE(WaitFor([&] { return counts.timer.load() == 1; }));
    EXPECT_GE(firedAfterMs.load(), 70);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(counts.timer.load(), 1) << "a timer fires once until restarted";

    loop.Lock();
    api->io_free(io);
    api->defer_free(defer);
    api->time_free(timer);
    loop.Unlock();
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(counts.io.load(), 1) << "a freed event is not run";
}

TEST_F(LoopFixture, FreedEventsGetTheirDestroyCallbackAlsoWhenFreedInTheirOwnCallback)
{
    ASSERT_TRUE(loop.Start("loop_test"));
    const auto destroyed = [](pa_mainloop_api *, auto *, void *user) {
        ++static_cast<Counts *>(user)->destroyed;
    };
    loop.Lock();
    pa_defer_event *self_freeing = api->defer_new(
        api,
        [](pa_mainloop_api *a, pa_defer_event *e, void *user) {
            ++static_cast<Counts *>(user)->defer;
            a->defer_free(e);
        },
        &counts);
    api->defer_set_destroy(self_freeing, destroyed);
    // Left to the loop's end.
    pa_io_event *left = api->io_new(
        api, fds[0], PA_IO_EVENT_INPUT,
        [](pa_mainloop_api *, pa_io_event *, int, pa_io_event_flags_t, void *) {}, &counts);
    api->io_set_destroy(left, destroyed);
    loop.Unlock();
    EXPECT_TRUE(WaitFor([&] { return counts.destroyed.load() == 1; }));
    EXPECT_EQ(counts.defer.load(), 1);
    loop.Stop();
    {
        voe::PulseLoop other; // the fixture's loop ends with the test; this one shows the end
        pa_mainloop_api *a = other.Api();
        pa_time_event *t = a->time_new(
            a, nullptr, [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *) {}, &counts);
        a->time_set_destroy(t, destroyed);
    }
    EXPECT_EQ(counts.destroyed.load(), 2);
}

// A thread that waits on the loop with the lock held is woken by a signal from a callback.
TEST_F(LoopFixture, WaitUntilGivesTheLockToTheLoopUntilSignalled)
{
    ASSERT_TRUE(loop.Start("loop_test"));
    struct Shared
    {
        voe::PulseLoop *loop;
        bool done = false;
    } shared{&loop};
    loop.Lock();
    api->defer_new(
        api,
        [](pa_mainloop_api *a, pa_defer_event *e, void *user) {
            auto *s = static_cast<Shared *>(user);
            s->done = true; // under the loop's lock
            s->loop->Signal();
            a->defer_enable(e, 0);
        },
        &shared);
    const auto deadline = Clock::now() + milliseconds(5000);
    while (!shared.done && Clock::now() < deadline)
        loop.WaitUntil(deadline);
    const bool done = shared.done;
    loop.Unlock();
    EXPECT_TRUE(done);
}

} // namespace

// The event queue: order, texts, the bound of 1000, the wait and the event helpers.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "sip_event.h"
#include "sip_osip_util.h"
#include "sipstack.h"
#include "sipstack_log.h"

namespace {

// Global because the log handler is a plain function and has no other way to pass on its count.
std::atomic<int> g_log_lines{0};
void count_line(const char *)
{
    g_log_lines++;
}

// Each test runs on a freshly started stack. A test that calls sipstack_quit() itself starts the
// stack again at its end, so that TearDown() has one to stop.
class EventQueue : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(0, sipstack_init()); }
    void TearDown() override { sipstack_quit(); }
};

// The event belongs to the caller until it is freed or passed to report_event(), which puts it in
// the queue.
SipEvent *make(int type)
{
    SipEvent *ev = nullptr;
    EXPECT_EQ(0, sipstack_event_init(&ev, type));
    return ev;
}

TEST_F(EventQueue, ReportedEventsComeBackInOrderThenNone)
{
    report_event(make(1));
    report_event(make(10));
    report_event(make(25));
    for (int expected : {1, 10, 25}) {
        // A wait of 0 s and 0 ms does not block: it takes the oldest event, or returns null when
        // the queue is empty.
        SipEvent *ev = sipstack_event_wait(0, 0);
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(expected, ev->type);
        sipstack_event_free(ev);
    }
    EXPECT_EQ(nullptr, sipstack_event_wait(0, 0));
}

TEST_F(EventQueue, KindsCarryTheirTexts)
{
    // Texts are compared letter for letter, spelling included. Kinds without a text, 0 among them,
    // have an empty string and not null.
    struct
    {
        int type;
        const char *text;
    } table[] = {{1, "User is successfully registred!"},
                 {2, "Registration failed!"},
                 {10, "Remote phone has answered!"},
                 {25, "Bye Received!"},
                 {26, "Call Context is released!"},
                 {27, "New request outside call received!"},
                 {44, "Subscription has terminate!"},
                 {45, "New incoming SUBSCRIBE!"},
                 {34, ""},
                 {49, ""},
                 {53, ""},
                 {0, ""}};
    for (auto &row : table) {
        SipEvent *ev = make(row.type);
        EXPECT_STREQ(row.text, ev->textinfo) << row.type;
        sipstack_event_free(ev);
    }
}

TEST_F(EventQueue, AFullQueueRefusesAndLogsOnce)
{
    g_log_lines = 0;
    sipstack_set_log_handler(count_line);
    // Five events more than fit. They are refused, the size stays at the maximum, and the five
    // refusals together write a single log line.
    for (int i = 0; i < SIP_EVENT_QUEUE_MAX + 5; i++)
        report_event(make(27));
    sipstack_set_log_handler(nullptr);
    EXPECT_EQ(SIP_EVENT_QUEUE_MAX, sipstack_event_queue_size());
    EXPECT_EQ(1, g_log_lines.load());
    // Quit frees what is left (the sanitizer build checks for leaks).
}

TEST_F(EventQueue, TimedWaitReturnsAnEventReportedMeanwhile)
{
    auto start = std::chrono::steady_clock::now();
    // The arguments are seconds and milliseconds. An empty queue must hold the caller for the 50
    // ms; the check asks for 40 to allow for timer inaccuracy.
    EXPECT_EQ(nullptr, sipstack_event_wait(0, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    std::thread reporter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            SipStackLockGuard guard;
            report_event(make(9));
        }
    });
    // The 5 s are an upper bound: the event reported after about 20 ms ends the wait.
    SipEvent *ev = sipstack_event_wait(5, 0);
    // Joined before the ASSERT, because leaving the test with a joinable thread would terminate
    // the program.
    reporter.join();
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(9, ev->type);
    sipstack_event_free(ev);
}

// The ready wait returns 1 when there is something to fetch, 0 when the time runs out and -1 once
// the stack has quit. It leaves the event in the queue.
TEST_F(EventQueue, ReadyWaitTakesNothingAndWakesOnAnEventOrAWakeUp)
{
    EXPECT_EQ(0, sipstack_event_ready_wait(20)) << "nothing queued";
    std::thread reporter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            SipStackLockGuard guard;
            report_event(make(9));
        }
    });
    EXPECT_EQ(1, sipstack_event_ready_wait(5000));
    reporter.join();
    EXPECT_EQ(1, sipstack_event_ready_wait(0)) << "the event is still queued";
    SipEvent *ev = sipstack_event_wait(0, 0);
    ASSERT_NE(nullptr, ev);
    sipstack_event_free(ev);
    EXPECT_EQ(nullptr, sipstack_event_wait(0, 0));
    EXPECT_EQ(0, sipstack_event_ready_wait(0)) << "the empty wait drained the pipe";
    // A wake-up makes the wait return 1 although no event is queued, so a caller must be ready to
    // find none.
    sipstack_wakeup_event();
    EXPECT_EQ(1, sipstack_event_ready_wait(5000));
    sipstack_quit();
    EXPECT_EQ(-1, sipstack_event_ready_wait(0));
    ASSERT_EQ(0, sipstack_init());
}

TEST_F(EventQueue, WaitAfterQuitReturnsNone)
{
    report_event(make(1));
    // Quitting discards the event still queued; both the immediate and the timed wait then return
    // null.
    sipstack_quit();
    EXPECT_EQ(nullptr, sipstack_event_wait(0, 0));
    EXPECT_EQ(nullptr, sipstack_event_wait(0, 10));
    ASSERT_EQ(0, sipstack_init());
}

TEST_F(EventQueue, RegistrationEventHasRidAndNoTid)
{
    // A local object filled by hand is enough here: the event takes over its id as rid, and with
    // no transaction given tid stays 0.
    SipRegistration reg{};
    reg.id = 7;
    SipEvent *ev = sipstack_event_init_for_reg(1, &reg, nullptr);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(7, ev->rid);
    EXPECT_EQ(0, ev->tid);
    sipstack_event_free(ev);
    // Without a registration no event is made, so there is nothing to free.
    EXPECT_EQ(nullptr, sipstack_event_init_for_reg(1, nullptr, nullptr));
    SipNotification n{};
    n.id = 3;
    n.state = 3;
    n.reason = 3;
    // For a notification the id, state and reason end up in nid, ss_status and ss_reason.
    ev = sipstack_event_init_for_notify(46, &n, nullptr, nullptr);
    EXPECT_EQ(3, ev->nid);
    EXPECT_EQ(3, ev->ss_status);
    EXPECT_EQ(3, ev->ss_reason);
    sipstack_event_free(ev);
}

} // namespace

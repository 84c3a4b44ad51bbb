// The stack's start when the wake-up pipes' loopback connects are interrupted by a signal or refused:
// an interrupted connect is carried on, a start that fails leaves a stack that holds nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "connect_seam.h"
#include "sipstack.h"
#include "sipstack_transport.h"
#include "wakeup_pipe.h"

namespace {

using connectseam::Mode;

struct Interruption
{
    Mode mode;
    int nth; // the stack's start makes two pipes: its first and second loopback connect
};

class SipstackStart : public ::testing::TestWithParam<Interruption>
{
  protected:
    void TearDown() override
    {
        sipstack_quit();
        connectseam::arm(Mode::Pass);
    }
};

TEST_P(SipstackStart, InterruptedConnectIsCarriedOn)
{
    connectseam::arm(GetParam().mode, GetParam().nth);
    ASSERT_EQ(SIPSTACK_OK, sipstack_init());
    EXPECT_GE(connectseam::loopback_connects(), 3) << "the interrupted connect was made again";
    EXPECT_EQ(1, sipstack_running());
    // Both pipes are connected pairs: a byte written reaches the reading end.
    for (WakeupPipe *p : {g_sipstack.control_pipe, g_sipstack.event_pipe}) {
        ASSERT_EQ(1, pipe_write(p, "w", 1));
        pollfd fd = {pipe_read_descriptor(p), POLLIN, 0};
        ASSERT_EQ(1, poll(&fd, 1, 5000));
        char byte = 0;
        EXPECT_EQ(1, pipe_read(p, &byte, 1));
        EXPECT_EQ('w', byte);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Connects, SipstackStart,
    ::testing::Values(Interruption{Mode::InterruptBefore, 1}, Interruption{Mode::InterruptBefore, 2},
                      Interruption{Mode::InterruptAfter, 1}, Interruption{Mode::InterruptAfter, 2}),
    [](const ::testing::TestParamInfo<Interruption> &info) {
        return std::string(info.param.mode == Mode::InterruptBefore ? "Before" : "After") +
               std::to_string(info.param.nth);
    });

// A start that fails: the stack is not running, refuses to listen and to take texts (so its quit has
// nothing to release: the sanitizer build's leak check sees anything kept), and starts once connects work.
TEST(SipstackStartFailure, StackThatDidNotStartHoldsNothing)
{
    connectseam::arm(Mode::RefuseAll);
    EXPECT_EQ(SIPSTACK_FAILED, sipstack_init());
    EXPECT_EQ(0, sipstack_running());
    EXPECT_EQ(SIPSTACK_WRONGSTATE,
              sipstack_listen_addr(SIPSTACK_PROTO_UDP, "127.0.0.1", 0, SIPSTACK_FAMILY_IPV4, 0));
    EXPECT_EQ(SIPSTACK_WRONGSTATE, sipstack_set_user_agent("windows_q_v1.2.0_pl_1.2.2.0"));
    EXPECT_EQ(SIPSTACK_WRONGSTATE, sipstack_set_brand_tag("pl"));
    EXPECT_EQ(SIPSTACK_WRONGSTATE, sipstack_set_second_tag("pl"));
    EXPECT_EQ(nullptr, g_sipstack.user_agent);
    EXPECT_EQ(nullptr, g_sipstack.brand_tag);
    EXPECT_EQ(nullptr, g_sipstack.second_tag);
    EXPECT_EQ(nullptr, g_sipstack.thread);
    EXPECT_EQ(nullptr, g_sipstack.transport);
    EXPECT_EQ(-1, udp_transport_socket());
    sipstack_quit();

    connectseam::arm(Mode::Pass);
    ASSERT_EQ(SIPSTACK_OK, sipstack_init());
    EXPECT_EQ(SIPSTACK_OK, sipstack_set_brand_tag("pl"));
    EXPECT_STREQ("pl", g_sipstack.brand_tag);
    sipstack_quit();
}

// A start that fails before the transports are set up closes no descriptor it does not own. The first
// start of a process found the TCP transport's state never set up (all zero), and its quit closed
// descriptor 0 once for the listener and once per connection entry: whatever held that number then,
// another thread's pipe or socket, was closed under it.
TEST(SipstackStartFailure, FirstStartThatFailsClosesNoOtherDescriptor)
{
    const int saved = dup(0);
    const int mine = open("/dev/null", O_RDONLY);
    ASSERT_GE(saved, 0);
    ASSERT_GE(mine, 0);
    ASSERT_EQ(0, dup2(mine, 0));
    connectseam::arm(Mode::RefuseAll);
    EXPECT_EQ(SIPSTACK_FAILED, sipstack_init());
    sipstack_quit();
    connectseam::arm(Mode::Pass);
    EXPECT_NE(-1, fcntl(0, F_GETFD)) << "descriptor 0 was closed";
    EXPECT_NE(-1, fcntl(mine, F_GETFD));
    dup2(saved, 0);
    close(saved);
    close(mine);
}

} // namespace

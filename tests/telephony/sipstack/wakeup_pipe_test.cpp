// Wake-up pipes: the port search, a wake-up byte, and closing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "test_sockets.h"
#include "wakeup_pipe.h"

namespace {

int take_port(int port)
{
    return bind_loopback(SOCK_STREAM, port);
}

TEST(SipstackWakeupPipe, WakeByteArrivesAndPipeCloses)
{
    WakeupPipe *p = pipe_create();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, pipe_write(p, "w", 1));
    pollfd fd = {pipe_read_descriptor(p), POLLIN, 0};
    ASSERT_EQ(1, poll(&fd, 1, 2000));
    char buf[499];
    EXPECT_EQ(1, pipe_read(p, buf, sizeof buf));
    EXPECT_EQ('w', buf[0]);
    EXPECT_EQ(0, pipe_close(p));
    EXPECT_EQ(-2, pipe_close(nullptr));
    EXPECT_EQ(-2, pipe_write(nullptr, "w", 1));
    EXPECT_EQ(-2, pipe_read(nullptr, buf, 1));
    EXPECT_EQ(-2, pipe_read_descriptor(nullptr));
}

// The port search, on a counter range of its own well away from the default one.
TEST(SipstackWakeupPipe, PortSearchSkipsTakenPortsAndGoesOn)
{
    const int base = 20500;
    pipe_set_port_counter(base);
    std::vector<int> taken;
    for (int port = base + 1; port < base + 50; port++)
        taken.push_back(take_port(port));
    WakeupPipe *first = pipe_create();
    ASSERT_NE(nullptr, first);
    // The listening end was bound on the 50th value; the reader is the accepted end, whose peer is the
    // writer.
    EXPECT_EQ(base + 50, pipe_port_counter());
    EXPECT_EQ(base + 50, local_port(pipe_read_descriptor(first)));
    WakeupPipe *second = pipe_create();
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(base + 51, local_port(pipe_read_descriptor(second)));
    EXPECT_EQ(remote_port(first->write_socket), base + 50);
    pipe_close(first);
    pipe_close(second);

    // Fifty taken values in a row: no pipe.
    pipe_set_port_counter(base);
    int extra = take_port(base + 50);
    EXPECT_EQ(nullptr, pipe_create());
    for (int s : taken)
        if (s >= 0)
            close(s);
    if (extra >= 0)
        close(extra);
    pipe_set_port_counter(WAKEUP_PIPE_BASE_PORT);
}

} // namespace

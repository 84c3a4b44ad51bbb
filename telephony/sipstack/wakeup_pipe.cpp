// Wake-up pipes as loopback TCP pairs on a process-wide port counter.
#include "wakeup_pipe.h"

#include <arpa/inet.h>
#include <atomic>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sipstack_net.h"

namespace {

std::atomic<int> g_port_counter{WAKEUP_PIPE_BASE_PORT};

int next_port()
{
    int expected = g_port_counter.load();
    int next;
    do {
        next = expected >= 65535 ? WAKEUP_PIPE_BASE_PORT + 1 : expected + 1;
    } while (!g_port_counter.compare_exchange_weak(expected, next));
    return next;
}

sockaddr_in loopback(int port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void close_if_open(int fd)
{
    if (fd >= 0)
        close(fd);
}

bool same_address(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Accepts until the connection made by our own writer arrives; anything else on the port is refused.
int accept_own(int listener, int writer)
{
    sockaddr_in mine;
    socklen_t mine_len = sizeof mine;
    if (getsockname(writer, reinterpret_cast<sockaddr *>(&mine), &mine_len) != 0)
        return -1;
    for (int tries = 0; tries < 16; tries++) {
        sockaddr_in peer;
        socklen_t peer_len = sizeof peer;
        int fd = accept(listener, reinterpret_cast<sockaddr *>(&peer), &peer_len);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (peer_len == sizeof peer && same_address(peer, mine))
            return fd;
        close(fd);
    }
    return -1;
}

// Connects the writer to the listener. A connect interrupted by a signal goes on in the kernel: the next
// call says whether it is still under way (then its end is waited for), done, or failed.
bool connect_own(int writer, const sockaddr_in &target)
{
    for (int tries = 0; tries < 16; tries++) {
        if (connect(writer, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0 ||
            errno == EISCONN)
            return true;
        if (errno == EALREADY || errno == EINPROGRESS) {
            pollfd p = {writer, POLLOUT, 0};
            if (poll(&p, 1, 1000) < 0 && errno != EINTR)
                return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return false;
}

} // namespace

void pipe_set_port_counter(int value)
{
    g_port_counter.store(value);
}
int pipe_port_counter(void)
{
    return g_port_counter.load();
}

WakeupPipe *pipe_create(void)
{
    int listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int reader = -1;
    if (listener < 0 || writer < 0) {
        close_if_open(listener);
        close_if_open(writer);
        return nullptr;
    }
    bool bound = false;
    for (int attempt = 0; attempt < WAKEUP_PIPE_ATTEMPTS && !bound; attempt++) {
        sockaddr_in a = loopback(next_port());
        bound = bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    if (bound && listen(listener, 1) == 0) {
        struct timeval none = {0, 0};
        setsockopt(writer, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        sockaddr_in target;
        socklen_t target_len = sizeof target;
        if (getsockname(listener, reinterpret_cast<sockaddr *>(&target), &target_len) == 0 &&
            connect_own(writer, target))
            reader = accept_own(listener, writer);
    }
    close(listener);
    if (reader < 0 || set_nonblocking(writer) != 0) {
        close_if_open(reader);
        close(writer);
        return nullptr;
    }
    auto *p = static_cast<WakeupPipe *>(malloc(sizeof(WakeupPipe)));
    if (!p) {
        close(reader);
        close(writer);
        return nullptr;
    }
    p->read_socket = reader;
    p->write_socket = writer;
    return p;
}

int pipe_close(WakeupPipe *p)
{
    if (!p)
        return -2;
    // An abortive close leaves no TIME_WAIT behind, so the pipe's port is free again at once for the next
    // stack (of this process or another one).
    struct linger abort_close = {1, 0};
    for (int fd : {p->write_socket, p->read_socket}) {
        if (fd < 0)
            continue;
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
        close(fd);
    }
    free(p);
    return 0;
}

long pipe_read(WakeupPipe *p, void *buf, size_t size)
{
    if (!p)
        return -2;
    return recv(p->read_socket, buf, size, MSG_DONTWAIT);
}

long pipe_write(WakeupPipe *p, const void *buf, size_t len)
{
    if (!p)
        return -2;
    return send(p->write_socket, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int pipe_read_descriptor(WakeupPipe *p)
{
    if (!p)
        return -2;
    return p->read_socket;
}

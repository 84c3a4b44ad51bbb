// The seam in front of connect(): see connect_seam.h.
#include "connect_seam.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

extern "C" int __real_connect(int fd, const sockaddr *address, socklen_t length);

namespace connectseam {
namespace {

std::atomic<Mode> g_mode{Mode::Pass};
std::atomic<int> g_nth{1};
std::atomic<int> g_count{0};

// A TCP connect towards 127.0.0.1 (the local-address probe's datagram connects go through).
bool is_loopback_stream(int fd, const sockaddr *address, socklen_t length)
{
    int type = 0;
    socklen_t type_length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM)
        return false;
    if (!address || length < sizeof(sockaddr_in) || address->sa_family != AF_INET)
        return false;
    return reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

} // namespace

void arm(Mode mode, int nth)
{
    g_count.store(0);
    g_nth.store(nth);
    g_mode.store(mode);
}

int loopback_connects()
{
    return g_count.load();
}

} // namespace connectseam

extern "C" int __wrap_connect(int fd, const sockaddr *address, socklen_t length)
{
    using namespace connectseam;
    if (!is_loopback_stream(fd, address, length))
        return __real_connect(fd, address, length);
    // Counted whatever the mode: with nth 2, connect 1 goes through, 2 is interrupted and 3 goes
    // through again.
    const int number = ++g_count;
    const Mode mode = g_mode.load();
    if (mode == Mode::RefuseAll) {
        errno = ECONNREFUSED;
        return -1;
    }
    if (number != g_nth.load() || mode == Mode::Pass)
        return __real_connect(fd, address, length);
    // The result is dropped and errno set afterwards, since the real call may change it; the
    // caller sees EINTR on a socket already connected or connecting.
    if (mode == Mode::InterruptAfter)
        __real_connect(fd, address, length);
    errno = EINTR;
    return -1;
}

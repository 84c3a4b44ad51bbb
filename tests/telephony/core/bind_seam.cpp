// The seam in front of bind(): see bind_seam.h.
#include "bind_seam.h"

#include <errno.h>
#include <sys/socket.h>

#include <atomic>

// With --wrap=bind the linker resolves this name to the original bind().
extern "C" int __real_bind(int fd, const sockaddr *address, socklen_t length);

namespace bindseam {
namespace {

std::atomic<bool> g_refuse{false};
std::atomic<int> g_refused{0};

} // namespace

void refuse_datagrams(bool refuse)
{
    // Disarming clears the count too, so read refused() before it.
    g_refused.store(0);
    g_refuse.store(refuse);
}

int refused()
{
    return g_refused.load();
}

} // namespace bindseam

extern "C" int __wrap_bind(int fd, const sockaddr *address, socklen_t length)
{
    using namespace bindseam;
    int type = 0;
    socklen_t type_length = sizeof type;
    // A stream socket, or a descriptor whose type cannot be read, falls through to the real bind
    // and is not counted.
    if (g_refuse.load() && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 &&
        type == SOCK_DGRAM) {
        ++g_refused;
        errno = EADDRINUSE;
        return -1;
    }
    return __real_bind(fd, address, length);
}

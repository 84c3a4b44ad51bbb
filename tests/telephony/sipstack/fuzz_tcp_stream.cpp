// Fuzz target: a TCP byte stream arriving in segments, through the connection's receive buffer and the
// message framing. The first input byte picks the segment size. The messages framed go through the
// stack, whose transactions then run and end; nothing goes on any wire (fuzz_support.h) and each input
// meets the same state.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tcp_transport_state.h"
#include "telephony/sipstack/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::start_stack();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || !g_sipstack.osip)
        return 0;
    size_t segment = size_t(data[0]) * 16 + 1;
    data++;
    size--;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    TcpConnection &c = tcp_state().connections[0];
    memset(&c, 0, sizeof c);
    c.socket = pair[0];
    strcpy(c.remote_host, "127.0.0.1");
    c.remote_port = 5060;
    {
        SipStackLockGuard guard;
        for (size_t off = 0; off < size && c.socket >= 0; off += segment) {
            size_t len = size - off < segment ? size - off : segment;
            if (send(pair[1], data + off, len, MSG_NOSIGNAL) != ssize_t(len))
                break;
            tcp_receive(0);
        }
        // The peer goes away: the connection is closed by the receive.
        close(pair[1]);
        if (c.socket >= 0)
            tcp_receive(0);
        if (c.socket >= 0)
            tcp_close_connection(0);
    }
    fuzz::settle();
    return 0;
}

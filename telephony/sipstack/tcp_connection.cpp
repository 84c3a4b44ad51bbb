// Outgoing TCP connections of the SIP stack: connect without blocking, complete, send.
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include "sipstack.h"
#include "sipstack_net.h"
#include "sipstack_text.h"
#include "tcp_transport_state.h"

namespace {

// Keeps a table of outgoing TCP connections and sends SIP messages over them without blocking on
// connect. tcp_transport_send_message first settles pending connects, then looks for a connection
// by socket, then by address and port, and only then opens one with tcp_connect. A message is
// written only once tcp_check_connection reports the socket connected; until then the caller is
// told to try again. A slot is free when its socket is negative, and a non-zero pending_len marks
// a connect still under way.
void set_keepalive(int sock)
{
    // A silent peer is given up after about 60 seconds: 30 idle, then 10 probes 3 seconds apart.
    int on = 1, idle = 30, interval = 3, count = 10;
    setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

int free_entry()
{
    TcpTransportState &t = tcp_state();
    for (int i = 0; i < TCP_CONNECTIONS; i++)
        if (t.connections[i].socket < 0)
            return i;
    return -1;
}

} // namespace

// Returns 0 only when all bytes are written. After -1 a part may already be on the wire, so the
// stream cannot simply be reused for the same message.
int tcp_send_all(int sock, const char *data, size_t len)
{
    size_t sent = 0;
    while (sent < len) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error result instead of a
        // SIGPIPE that would end the process.
        ssize_t n = send(sock, data + sent, len - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += size_t(n);
            continue;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // FD_SET on a descriptor at or above FD_SETSIZE would write outside the set.
        if (sock >= FD_SETSIZE)
            return -1;
        fd_set w;
        FD_ZERO(&w);
        FD_SET(sock, &w);
        // Set anew on each round, since select may change the timeout on Linux.
        struct timeval tv = {0, 10000};
        if (select(sock + 1, nullptr, &w, nullptr, &tv) < 0 && errno != EINTR)
            return -1;
    }
    return 0;
}

// 0 connected, 1 still connecting, -1 failed. The zero timeout makes this a poll that never waits.
int tcp_check_connection(int sock)
{
    if (sock < 0 || sock >= FD_SETSIZE)
        return -1;
    fd_set w;
    FD_ZERO(&w);
    FD_SET(sock, &w);
    struct timeval tv = {0, 0};
    int n = select(sock + 1, nullptr, &w, nullptr, &tv);
    if (n < 0)
        return -1;
    if (n == 0)
        return 1;
    int err = 0;
    socklen_t len = sizeof err;
    // A failed connect also makes the socket writable, so only SO_ERROR tells success from
    // failure.
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return -1;
    return 0;
}

int tcp_find_socket(int sock)
{
    if (sock < 0)
        return -1;
    TcpTransportState &t = tcp_state();
    for (int i = 0; i < TCP_CONNECTIONS; i++)
        if (t.connections[i].socket == sock)
            return i;
    return -1;
}

// remote_host normally holds numeric text, so a host name does not match here; tcp_connect then
// resolves it and finds the open connection by its address.
int tcp_find_connection(const char *host, int port)
{
    if (!host)
        return -1;
    TcpTransportState &t = tcp_state();
    for (int i = 0; i < TCP_CONNECTIONS; i++) {
        const TcpConnection &c = t.connections[i];
        if (c.socket >= 0 && c.remote_port == port && strcasecmp(c.remote_host, host) == 0)
            return i;
    }
    return -1;
}

int tcp_send_on_socket(int sock, const char *data, size_t len)
{
    return tcp_send_all(sock, data, len);
}

void tcp_close_connection(int index)
{
    if (index < 0 || index >= TCP_CONNECTIONS)
        return;
    TcpConnection &c = tcp_state().connections[index];
    if (c.socket >= 0)
        close(c.socket);
    free(c.buffer);
    memset(&c, 0, sizeof c);
    // The memset leaves 0, a valid descriptor; -1 is what marks the slot free. The cleared buffer
    // pointer also makes a repeated close harmless.
    c.socket = -1;
}

// Returns the slot of a connection that is open, still pending or already there for the same
// address, or -1. Addresses are tried in list order until one yields a slot.
int tcp_connect(const char *host, int port)
{
    int index = free_entry();
    if (index < 0)
        return -1;
    struct addrinfo *list = nullptr;
    if (sip_getaddrinfo(&list, host, port, SIPSTACK_PROTO_TCP) != 0)
        return -1;
    int result = -1;
    for (struct addrinfo *ai = list; ai && result < 0; ai = ai->ai_next) {
        if (ai->ai_protocol != 0 && ai->ai_protocol != IPPROTO_TCP)
            continue;
        char numeric[64];
        sockaddr_to_text(ai->ai_addr, numeric, sizeof numeric);
        int existing = tcp_find_connection(numeric, port);
        if (existing >= 0) {
            result = existing;
            break;
        }
        int sock = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (sock < 0)
            continue;
        if (ai->ai_family == AF_INET6)
            set_socket_ipv6_only(sock);
        // Must come before connect, which would otherwise block the caller until the peer answers.
        set_nonblocking(sock);
        set_keepalive(sock);
        bool pending = false;
        if (connect(sock, ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS && errno != EWOULDBLOCK) {
                close(sock);
                continue;
            }
            int state = tcp_check_connection(sock);
            if (state < 0) {
                close(sock);
                continue;
            }
            pending = state == 1;
        }
        TcpConnection &c = tcp_state().connections[index];
        memset(&c, 0, sizeof c);
        c.socket = sock;
        if (pending) {
            // The address is kept because tcp_complete_connects calls connect again with it.
            memcpy(&c.pending, ai->ai_addr, ai->ai_addrlen);
            c.pending_len = socklen_t(ai->ai_addrlen);
        }
        sip_copy_text(c.remote_host, strcmp(numeric, "(unknown)") != 0 ? numeric : host);
        c.remote_port = port;
        result = index;
    }
    freeaddrinfo(list);
    return result;
}

// Calls connect again on each pending socket: success or EISCONN means it is done, and "in
// progress" errors are settled by tcp_check_connection. Failed connections are closed, which frees
// their slots for this send.
void tcp_complete_connects(void)
{
    TcpTransportState &t = tcp_state();
    for (int i = 0; i < TCP_CONNECTIONS; i++) {
        TcpConnection &c = t.connections[i];
        if (c.socket < 0 || c.pending_len == 0)
            continue;
        if (connect(c.socket, reinterpret_cast<sockaddr *>(&c.pending), c.pending_len) == 0 ||
            errno == EISCONN) {
            c.pending_len = 0;
            continue;
        }
        if (errno == EINVAL || errno == EWOULDBLOCK || errno == EALREADY || errno == EINPROGRESS) {
            int state = tcp_check_connection(c.socket);
            if (state == 0)
                c.pending_len = 0;
            else if (state < 0)
                tcp_close_connection(i);
            continue;
        }
        tcp_close_connection(i);
    }
}

int tcp_transport_send_message(osip_transaction_t *tr, osip_message_t *msg, const char *host, int port,
                               int out_socket)
{
    if (!msg)
        return -1;
    // Without a host the target comes from the request URI, with 5060 when it names no port. A
    // response has no request URI and therefore needs a host.
    if (!host) {
        if (!msg->req_uri || !msg->req_uri->host)
            return -1;
        host = msg->req_uri->host;
        port = msg->req_uri->port && msg->req_uri->port[0] ? atoi(msg->req_uri->port) : 5060;
    }
    char *text = nullptr;
    size_t len = 0;
    if (sip_serialize_for_send(msg, &text, &len) != 0)
        return -1;
    tcp_complete_connects();

    int index = tcp_find_socket(out_socket);
    if (index < 0)
        index = tcp_find_connection(host, port);
    if (index < 0)
        index = tcp_connect(host, port);
    int rc = -1;
    if (index >= 0) {
        int sock = tcp_state().connections[index].socket;
        int state = tcp_check_connection(sock);
        if (state == 0) {
            rc = tcp_send_all(sock, text, len);
        } else if (state == 1) {
            // While connecting, the result is 1, except for a transaction aged 11 or 12 seconds,
            // which gets -1: born at 100, it gives 1 at 110, -1 at 111 and 1 again at 113. Without
            // a transaction it is always 1.
            long age = tr ? long(time(nullptr) - tr->birth_time) : 0;
            rc = tr && age > 10 && age < 13 ? -1 : 1;
        }
    }
    osip_free(text);
    return rc;
}

// The plain TCP transport: a listening socket and a table of connections, read by the SIP thread.
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sipstack.h"
#include "sipstack_hooks.h"
#include "sipstack_log.h"
#include "sipstack_net.h"
#include "sipstack_text.h"
#include "tcp_transport_state.h"

// Serves SIP over TCP by accepting peers on one listening socket and cutting each peer's byte
// stream into whole messages. The stack calls in through this table: init resets the state, open
// creates the listener, then set_fdset and read_message alternate around the wait, and free closes
// what is left. Bytes travel from tcp_receive through tcp_frame_messages_resume to deliver, which
// hands a copy to sipstack_deliver_incoming. The functions share g_tcp, where a socket of -1 marks
// a free connection entry or a missing listener.
SipTransport tcp_transport = {
    1,
    5060,
    "TCP",
    "0.0.0.0",
    SIPSTACK_PROTO_TCP,
    SIPSTACK_FAMILY_IPV4,
    0,
    0,
    tcp_transport_init,
    tcp_transport_free,
    tcp_transport_open,
    tcp_transport_set_fdset,
    tcp_transport_read_message,
    tcp_transport_send_message,
    tcp_transport_keepalive,
    tcp_transport_set_socket,
    tcp_transport_masquerade_contact,
    tcp_transport_get_masquerade_contact,
};

namespace {

// No socket (-1) in any entry from the start: a stack whose start fails before the transport is set up
// frees it all the same, and must close nothing then.
TcpTransportState no_sockets()
{
    TcpTransportState s{};
    // 0 is a valid descriptor, so a merely zeroed state would pass the >= 0 tests in
    // tcp_transport_free.
    s.listen_socket = -1;
    for (TcpConnection &c : s.connections)
        c.socket = -1;
    return s;
}

TcpTransportState g_tcp = no_sockets();

// Closes no socket and frees no buffer, so the entries must own neither when this runs.
void clear_connections()
{
    for (TcpConnection &c : g_tcp.connections) {
        memset(&c, 0, sizeof c);
        c.socket = -1;
    }
}

// Carries the connection through the framing code's untyped context pointer; it lives only for one
// call in tcp_receive.
struct Delivery
{
    const TcpConnection *connection;
};

void deliver(void *ctx, const char *text, size_t len)
{
    const TcpConnection *c = static_cast<Delivery *>(ctx)->connection;
    // The parser gets its own terminated copy; the stream buffer holds the next message right after.
    char *copy = static_cast<char *>(malloc(len + 1));
    // Without memory this one message is lost, but framing goes on with the next one.
    if (!copy)
        return;
    memcpy(copy, text, len);
    copy[len] = '\0';
    // The copy is freed right after this call, so the receiver must not keep the pointer.
    sipstack_deliver_incoming(copy, len, c->socket, c->remote_host, c->remote_port);
    free(copy);
}

// Logs before closing, while the entry still names the peer. The full table and the keep-alive
// close entries through tcp_close_connection without passing here.
void drop_connection(int index, const char *reason)
{
    sipstack_log("sipstack: TCP connection from %s:%d closed: %s", g_tcp.connections[index].remote_host,
                 g_tcp.connections[index].remote_port, reason);
    tcp_close_connection(index);
    sipstack_mark_registrations_expired();
}

void accept_connection()
{
    int index = -1;
    for (int i = 0; i < TCP_CONNECTIONS && index < 0; i++)
        if (g_tcp.connections[i].socket < 0)
            index = i;
    // With all entries in use, entry 0 gives way to the new peer.
    if (index < 0) {
        tcp_close_connection(0);
        index = 0;
    }
    struct sockaddr_storage from;
    socklen_t from_len = sizeof from;
    int sock = accept(g_tcp.listen_socket, reinterpret_cast<sockaddr *>(&from), &from_len);
    if (sock < 0)
        return;
    TcpConnection &c = g_tcp.connections[index];
    // Zeroing also sets pending_len to 0, which means connected, and buffer to null, which makes
    // tcp_receive allocate one. It leaves socket at 0, so the descriptor has to be stored
    // afterwards.
    memset(&c, 0, sizeof c);
    c.socket = sock;
    c.remote_port = sockaddr_port(reinterpret_cast<sockaddr *>(&from));
    char host[64];
    sockaddr_to_text(reinterpret_cast<sockaddr *>(&from), host, sizeof host);
    // A peer whose address has no text form keeps an empty remote_host.
    if (strcmp(host, "(unknown)") != 0)
        sip_copy_text(c.remote_host, host);
}

} // namespace

TcpTransportState &tcp_state(void)
{
    return g_tcp;
}

int tcp_transport_socket(void)
{
    return g_tcp.listen_socket;
}

// Forgets the listener without closing it, so it belongs before open or after free.
int tcp_transport_init(void)
{
    g_tcp.listen_socket = -1;
    memset(&g_tcp.bound, 0, sizeof g_tcp.bound);
    contact_texts_clear(&g_tcp.contact);
    clear_connections();
    return 0;
}

int tcp_transport_free(void)
{
    contact_texts_clear(&g_tcp.contact);
    memset(&g_tcp.bound, 0, sizeof g_tcp.bound);
    if (g_tcp.listen_socket >= 0)
        close(g_tcp.listen_socket);
    g_tcp.listen_socket = -1;
    for (int i = 0; i < TCP_CONNECTIONS; i++)
        if (g_tcp.connections[i].socket >= 0)
            tcp_close_connection(i);
    return 0;
}

// Takes the first resolved address on which bind and listen both succeed. A negative port means
// 5060; port 0 lets the kernel choose, and the chosen number is read back below.
int tcp_transport_open(void)
{
    SipTransport &t = tcp_transport;
    if (t.port < 0)
        t.port = 5060;
    struct addrinfo *list = nullptr;
    if (sip_getaddrinfo(&list, t.interface, t.port, SIPSTACK_PROTO_TCP) != 0)
        return -1;
    int sock = -1;
    for (struct addrinfo *ai = list; ai && sock < 0; ai = ai->ai_next) {
        if (ai->ai_protocol != 0 && ai->ai_protocol != IPPROTO_TCP)
            continue;
        int s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s < 0)
            continue;
        int on = 1;
        // Lets the port be bound again while connections of an earlier run still linger in
        // TIME_WAIT.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if ((ai->ai_family == AF_INET6 && set_socket_ipv6_only(s) != 0) ||
            bind(s, ai->ai_addr, ai->ai_addrlen) != 0) {
            close(s);
            continue;
        }
        socklen_t len = sizeof g_tcp.bound;
        // When the kernel can't report the bound address, the requested one is kept instead. A
        // later candidate overwrites it if listen fails.
        if (getsockname(s, reinterpret_cast<sockaddr *>(&g_tcp.bound), &len) != 0) {
            memset(&g_tcp.bound, 0, sizeof g_tcp.bound);
            memcpy(&g_tcp.bound, ai->ai_addr, ai->ai_addrlen);
        }
        if (listen(s, SOMAXCONN) != 0) {
            close(s);
            continue;
        }
        sock = s;
    }
    freeaddrinfo(list);
    if (sock < 0)
        return -1;
    g_tcp.listen_socket = sock;
    // With port 0 and a kernel choice of 49200, t.port becomes 49200 before the contact texts
    // receive it.
    if (t.port == 0)
        t.port = sockaddr_port(reinterpret_cast<sockaddr *>(&g_tcp.bound));
    contact_texts_set_port(&g_tcp.contact, t.port);
    return 0;
}

// Returns -1 without a listener, even if connections are open. Sockets still connecting are added
// too, since the test looks at socket alone.
int tcp_transport_set_fdset(SipFdSet *read_set, SipFdSet *, int *highest)
{
    SipStackLockGuard guard;
    if (g_tcp.listen_socket < 0)
        return -1;
    sip_fdset_add(read_set, g_tcp.listen_socket, highest);
    for (const TcpConnection &c : g_tcp.connections)
        if (c.socket >= 0)
            sip_fdset_add(read_set, c.socket, highest);
    return 0;
}

int tcp_transport_read_message(SipFdSet *read_set)
{
    SipStackLockGuard guard;
    if (g_tcp.listen_socket < 0)
        return 0;
    if (sip_fdset_has(read_set, g_tcp.listen_socket))
        accept_connection();
    for (int i = 0; i < TCP_CONNECTIONS; i++) {
        // Read afresh in each round, because delivering a message from one connection may close
        // another. A socket accepted just above may reuse a number still marked in the set; its
        // recv then finds nothing and tcp_receive returns 0.
        int sock = g_tcp.connections[i].socket;
        if (sock >= 0 && sip_fdset_has(read_set, sock))
            tcp_receive(i);
    }
    return 0;
}

// Does one non-blocking read and delivers every message completed by it. The scan state stays
// valid between calls because it always describes the message at the buffer's start.
int tcp_receive(int index)
{
    TcpConnection &c = g_tcp.connections[index];
    if (!c.buffer) {
        c.buffer = static_cast<char *>(malloc(TCP_BUFFER_START));
        if (!c.buffer)
            return SIPSTACK_NOMEM;
        c.capacity = TCP_BUFFER_START;
        c.fill = 0;
        c.scan = {0, 0};
    } else if (c.fill == 0 && c.capacity > TCP_BUFFER_START) {
        char *smaller = static_cast<char *>(realloc(c.buffer, TCP_BUFFER_START));
        if (smaller) {
            c.buffer = smaller;
            c.capacity = TCP_BUFFER_START;
        }
    } else if (c.fill == c.capacity) {
        if (c.capacity >= size_t(SIP_TCP_MESSAGE_MAX) + TCP_BUFFER_STEP) {
            drop_connection(index, "message larger than 64 KiB");
            return -1;
        }
        char *bigger = static_cast<char *>(realloc(c.buffer, c.capacity + TCP_BUFFER_STEP));
        if (!bigger)
            return SIPSTACK_NOMEM;
        c.buffer = bigger;
        c.capacity += TCP_BUFFER_STEP;
    }
    ssize_t n = recv(c.socket, c.buffer + c.fill, c.capacity - c.fill, MSG_DONTWAIT);
    // These errors mean no data for now, not a broken connection.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (n <= 0) {
        drop_connection(index, n == 0 ? "closed by the peer" : strerror(errno));
        return -1;
    }
    c.fill += size_t(n);
    Delivery d = {&c};
    long used = tcp_frame_messages_resume(c.buffer, c.fill, &c.scan, deliver, &d);
    // Has to come before the buffer is touched again, since a closed entry's buffer can no longer
    // be relied on.
    if (c.socket < 0)
        return -1; // the handler closed it
    if (used < 0) {
        drop_connection(index, "unreadable Content-Length or message larger than 64 KiB");
        return -1;
    }
    if (used > 0) {
        // Moves the unfinished rest to the front: with fill 1000 and used 700, the last 300 bytes
        // move to offset 0 and fill becomes 300.
        memmove(c.buffer, c.buffer + used, c.fill - size_t(used));
        c.fill -= size_t(used);
    }
    // Only a header part without its end gets this far, as the framing already rejects a complete
    // header announcing too large a message.
    if (c.fill > SIP_TCP_MESSAGE_MAX) {
        drop_connection(index, "message larger than 64 KiB");
        return -1;
    }
    return 0;
}

int tcp_transport_keepalive(void)
{
    SipStackLockGuard guard;
    if (g_tcp.listen_socket < 0)
        return -1;
    int period = g_sipstack.options.keepalive_period;
    for (int i = 0; i < TCP_CONNECTIONS; i++) {
        TcpConnection &c = g_tcp.connections[i];
        if (c.socket < 0)
            continue;
        // A connection still being made (1) is left alone, and a failed one is closed even when
        // the period is 0 and nothing is sent.
        int state = tcp_check_connection(c.socket);
        if (state < 0)
            tcp_close_connection(i);
        else if (state == 0 && period > 0)
            send(c.socket, "\r\n\r\n", 4, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return 0;
}

// The descriptor becomes the transport's own: tcp_transport_free closes it.
int tcp_transport_set_socket(int sock)
{
    g_tcp.listen_socket = sock;
    return 0;
}

int tcp_transport_masquerade_contact(const char *address, int port)
{
    contact_texts_masquerade(&g_tcp.contact, address, port, tcp_transport.port);
    return 0;
}

int tcp_transport_get_masquerade_contact(char *address, size_t address_size, char *port, size_t port_size)
{
    contact_texts_get(&g_tcp.contact, address, address_size, port, port_size);
    return 0;
}

// The enciphered SIP datagram transport over UDP.
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "sip_osip_util.h"
#include "sipstack.h"
#include "sipstack_hooks.h"
#include "sipstack_log.h"
#include "sipstack_net.h"
#include "sipstack_text.h"
#include "udp_transport_state.h"

// Carries SIP messages as single scrambled datagrams over one UDP socket kept in g_udp. After init
// and open, the stack waits with set_fdset and lets read_message unscramble a datagram and pass it
// to sipstack_deliver_incoming. Sending adjusts the Contact, resolves the destination, serializes,
// scrambles and sends, in that order. A sent REGISTER may also record its registrar, and the
// keep-alive later visits those records. After a serious receive error the socket is closed and
// opened again.
SipTransport udp_transport = {
    1,
    5060,
    "UDP",
    "0.0.0.0",
    SIPSTACK_PROTO_UDP,
    SIPSTACK_FAMILY_IPV4,
    0,
    0,
    udp_transport_init,
    udp_transport_free,
    udp_transport_open,
    udp_transport_set_fdset,
    udp_transport_read_message,
    udp_transport_send_message,
    udp_transport_keepalive,
    udp_transport_set_socket,
    udp_transport_masquerade_contact,
    udp_transport_get_masquerade_contact,
};

namespace {

UdpTransportState g_udp = {-1, {}, {"", ""}};

// Returns the first socket that can be bound, or -1, and leaves its address in g_udp.bound. The
// caller still owns the address list.
int bind_first(struct addrinfo *list)
{
    for (struct addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_protocol != 0 && ai->ai_protocol != IPPROTO_UDP)
            continue;
        int sock = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (sock < 0)
            continue;
        if (ai->ai_family == AF_INET6 && set_socket_ipv6_only(sock) != 0) {
            close(sock);
            continue;
        }
        if (bind(sock, ai->ai_addr, ai->ai_addrlen) != 0) {
            close(sock);
            continue;
        }
        socklen_t len = sizeof g_udp.bound;
        // If the kernel can't report the address, the requested one stands in for it.
        if (getsockname(sock, reinterpret_cast<sockaddr *>(&g_udp.bound), &len) != 0) {
            memset(&g_udp.bound, 0, sizeof g_udp.bound);
            memcpy(&g_udp.bound, ai->ai_addr, ai->ai_addrlen);
        }
        return sock;
    }
    return -1;
}

// Fits udp_transport_send_keepalive to the registrar callback; its result is dropped, so one
// failure doesn't stop the round.
void send_keepalive(void *, const char *aor, const struct sockaddr *addr, socklen_t len)
{
    udp_transport_send_keepalive(aor, addr, len);
}

} // namespace

UdpTransportState &udp_state(void)
{
    return g_udp;
}

int udp_transport_socket(void)
{
    return g_udp.socket;
}

// Closes nothing, so a socket still open must go through udp_transport_free first.
int udp_transport_init(void)
{
    g_udp.socket = -1;
    memset(&g_udp.bound, 0, sizeof g_udp.bound);
    contact_texts_clear(&g_udp.contact);
    return 0;
}

int udp_transport_free(void)
{
    contact_texts_clear(&g_udp.contact);
    memset(&g_udp.bound, 0, sizeof g_udp.bound);
    if (g_udp.socket >= 0)
        close(g_udp.socket);
    g_udp.socket = -1;
    return 0;
}

int udp_transport_open(void)
{
    SipTransport &t = udp_transport;
    int sock = -1;
    // Up to 21 tries: the configured port first, then a random one after each failed bind. A
    // failed address lookup ends the loop at once.
    for (int attempt = 0; sock < 0 && attempt <= 20; attempt++) {
        if (t.port < 0)
            t.port = 5060;
        struct addrinfo *list = nullptr;
        if (sip_getaddrinfo(&list, t.interface, t.port, SIPSTACK_PROTO_UDP) != 0)
            return SIPSTACK_FAILED;
        sock = bind_first(list);
        freeaddrinfo(list);
        // The mask allows at most 3583, so the new port lies between 1024 and 4607.
        if (sock < 0)
            t.port = 1024 + int(sip_random_number() & 0xDFF);
    }
    if (sock < 0)
        return SIPSTACK_FAILED;
    g_udp.socket = sock;

    if (g_udp.bound.ss_family == AF_INET6) {
        int tclass = 0;
        {
            // Held just for reading the option. udp_transport_read_message reopens the socket with
            // this lock already taken, so the lock must allow nesting in one thread.
            SipStackLockGuard guard;
            // DSCP fills the upper six bits of the traffic class: 26 becomes 104.
            tclass = (g_sipstack.options.dscp << 2) & 0xFC;
        }
        setsockopt(sock, IPPROTO_IPV6, IPV6_TCLASS, &tclass, sizeof tclass);
    }
    // Port 0 leaves the choice to the kernel, so the real number must be read back before the
    // contact texts get it.
    if (t.port == 0)
        t.port = sockaddr_port(reinterpret_cast<sockaddr *>(&g_udp.bound));
    contact_texts_set_port(&g_udp.contact, t.port);
    return SIPSTACK_OK;
}

int udp_transport_set_fdset(SipFdSet *read_set, SipFdSet *, int *highest)
{
    if (g_udp.socket < 0)
        return -1;
    sip_fdset_add(read_set, g_udp.socket, highest);
    return 0;
}

int udp_transport_read_message(SipFdSet *read_set)
{
    if (g_udp.socket < 0)
        return -1;
    if (!sip_fdset_has(read_set, g_udp.socket))
        return 0;
    // One byte more than is ever received, for the terminator written below.
    auto *buf = static_cast<unsigned char *>(malloc(SIP_DATAGRAM_RECEIVE_MAX + 1));
    if (!buf)
        return SIPSTACK_NOMEM;
    struct sockaddr_storage from;
    socklen_t from_len = sizeof from;
    memset(&from, 0, sizeof from);
    // Never block: select may report a datagram that the kernel then drops (bad checksum).
    ssize_t n = recvfrom(g_udp.socket, buf, SIP_DATAGRAM_RECEIVE_MAX, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr *>(&from), &from_len);
    // Datagrams of up to 5 bytes are dropped without a log line.
    if (n > 5) {
        size_t len = size_t(n);
        int deciphered = 0;
        sip_datagram_unscramble(buf, &len, &deciphered);
        // Unscrambling works in place and may change len, so the terminator goes at the new end.
        buf[len] = '\0';
        char host[1025];
        sockaddr_to_text(reinterpret_cast<sockaddr *>(&from), host, sizeof host);
        // A sender without a text form is reported as the loopback address.
        if (strcmp(host, "(unknown)") == 0)
            snprintf(host, sizeof host, "127.0.0.1");
        sipstack_deliver_incoming(reinterpret_cast<char *>(buf), len, g_udp.socket, host,
                                  sockaddr_port(reinterpret_cast<sockaddr *>(&from)));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED) {
        sipstack_log("sipstack: UDP receive failed (%s); the socket is opened again", strerror(errno));
        SipStackLockGuard guard;
        close(g_udp.socket);
        g_udp.socket = -1;
        // Tries the current t.port first. If opening fails, the socket stays -1 and later calls
        // return an error.
        udp_transport_open();
    }
    free(buf);
    return 0;
}

int udp_transport_send_message(osip_transaction_t *tr, osip_message_t *msg, const char *host, int port, int)
{
    if (g_udp.socket < 0 || !msg)
        return SIPSTACK_FAILED;
    // Without an explicit host the request URI supplies both host and port, with 5060 when it
    // names no port.
    if (!host) {
        if (!msg->req_uri || !msg->req_uri->host)
            return SIPSTACK_FAILED;
        host = msg->req_uri->host;
        port = msg->req_uri->port && msg->req_uri->port[0] ? atoi(msg->req_uri->port) : 5060;
    }
    // Changes msg itself, so it must come before serialization.
    update_local_target(msg);

    struct addrinfo *list = nullptr;
    if (sip_getaddrinfo(&list, host, port, SIPSTACK_PROTO_UDP) != 0)
        return SIPSTACK_FAILED;
    struct sockaddr_storage dest;
    // Only the first resolved address is used; it is copied because the list is freed here.
    socklen_t dest_len = socklen_t(list->ai_addrlen);
    memset(&dest, 0, sizeof dest);
    memcpy(&dest, list->ai_addr, list->ai_addrlen);
    freeaddrinfo(list);

    char *text = nullptr;
    size_t len = 0;
    if (sip_serialize_for_send(msg, &text, &len) != 0)
        return SIPSTACK_FAILED;

    char numeric[65];
    sockaddr_to_text(reinterpret_cast<sockaddr *>(&dest), numeric, sizeof numeric);
    bool is_register = MSG_IS_REQUEST(msg) && MSG_IS_REGISTER(msg);
    // The texts differ when host was a name that had to be resolved, and then the name and its
    // address go into the DNS cache option.
    if (is_register && strcasecmp(host, numeric) != 0) {
        DnsCacheEntry entry;
        memset(&entry, 0, sizeof entry);
        sip_copy_text(entry.host, host);
        sip_copy_text(entry.address, numeric);
        sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &entry);
    }
    if (tr) {
        int dport = sockaddr_port(reinterpret_cast<sockaddr *>(&dest));
        // INVITE client transactions have an ict_context, other client transactions a
        // nict_context. oSIP takes over the duplicated string.
        if (tr->ict_context)
            osip_ict_set_destination(tr->ict_context, osip_strdup(numeric), dport);
        else if (tr->nict_context)
            osip_nict_set_destination(tr->nict_context, osip_strdup(numeric), dport);
    }

    size_t datagram_len = 0;
    unsigned char *datagram = sip_datagram_scramble(text, len, &datagram_len);
    osip_free(text);
    if (!datagram)
        return SIPSTACK_FAILED;
    ssize_t sent = sendto(g_udp.socket, datagram, datagram_len, MSG_NOSIGNAL,
                          reinterpret_cast<sockaddr *>(&dest), dest_len);
    free(datagram);
    if (sent < 0 || size_t(sent) != datagram_len)
        return SIPSTACK_FAILED;
    // Recorded only after a successful send and while keep-alives are enabled, so the keep-alive
    // round knows this destination.
    if (is_register && tr && sipstack_keepalive_period() > 0)
        sipstack_remember_registrar(tr, reinterpret_cast<sockaddr *>(&dest), dest_len);
    return SIPSTACK_OK;
}

int udp_transport_keepalive(void)
{
    if (sipstack_keepalive_period() <= 0)
        return 0;
    if (g_udp.socket < 0)
        return -1;
    SipStackLockGuard guard;
    // The lock is held for the whole round, including the sends made by the callback.
    sipstack_for_each_registrar(send_keepalive, nullptr);
    return 0;
}

int udp_transport_send_keepalive(const char *aor, const struct sockaddr *addr, socklen_t len)
{
    if (g_udp.socket < 0 || !addr)
        return -1;
    unsigned char datagram[SIP_KEEPALIVE_SIZE];
    // An aor that is null or has no numeric user part gives account number 0, and the datagram is
    // sent all the same.
    sip_keepalive_datagram(account_number_from_aor(aor), datagram);
    return sendto(g_udp.socket, datagram, sizeof datagram, MSG_NOSIGNAL, addr, len) == SIP_KEEPALIVE_SIZE
               ? 0
               : -1;
}

// The descriptor passes to the transport, which closes it in udp_transport_free or after a receive
// error.
int udp_transport_set_socket(int sock)
{
    g_udp.socket = sock;
    return 0;
}

int udp_transport_masquerade_contact(const char *address, int port)
{
    contact_texts_masquerade(&g_udp.contact, address, port, udp_transport.port);
    return 0;
}

int udp_transport_get_masquerade_contact(char *address, size_t address_size, char *port, size_t port_size)
{
    contact_texts_get(&g_udp.contact, address, address_size, port, port_size);
    return 0;
}

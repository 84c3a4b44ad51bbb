// Name resolution through the stack's DNS cache, the local-address guess and socket helpers.
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "sipstack.h"
#include "sipstack_net.h"
#include "sipstack_text.h"

namespace {
// Turns host names into socket addresses, guesses this machine's own address and prepares sockets.
// Two process-wide atomic switches steer the lookups: one picks the address family, the other
// confines results to this host. sip_getaddrinfo tries the DNS cache before the system resolver,
// while guess_local_ip asks the kernel which interface it would use towards a configured probe
// address. The stack lock is held just long enough to copy shared text out, so no resolver call
// runs under it here.
std::atomic<int> g_ipv6{0};
std::atomic<int> g_loopback_only{0};

// Loopback, or the unspecified address (the transports bind to it; as a destination it is this host).
bool is_local(const struct sockaddr *sa)
{
    if (sa->sa_family == AF_INET) {
        const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
        return (a >> 24) == 127 || a == INADDR_ANY;
    }
    if (sa->sa_family == AF_INET6) {
        const struct in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

// Under the loopback switch every result must be local.
bool all_local(const struct addrinfo *list)
{
    for (const struct addrinfo *ai = list; ai; ai = ai->ai_next)
        if (!ai->ai_addr || !is_local(ai->ai_addr))
            return false;
    return true;
}
} // namespace

void sipstack_set_loopback_only(int enabled)
{
    g_loopback_only.store(enabled ? 1 : 0);
}
int sipstack_loopback_only(void)
{
    return g_loopback_only.load();
}

void sipstack_set_ipv6(int enabled)
{
    g_ipv6.store(enabled ? 1 : 0);
}
int sipstack_ipv6_enabled(void)
{
    return g_ipv6.load();
}
void sipstack_enable_ipv6(int flag)
{
    sipstack_set_ipv6(flag);
}

// On SIPSTACK_OK the caller owns the list and releases it with freeaddrinfo; on failure *result is
// null whenever result itself was given.
int sip_getaddrinfo(struct addrinfo **result, const char *host, int port, int protocol)
{
    if (result)
        *result = nullptr;
    if (!host || !result)
        return SIPSTACK_BADARG;
    if (port == -1)
        return SIPSTACK_FAILED;

    // The last cache entry for the host wins; entries are compared with the host as given.
    char cached[256] = "";
    {
        SipStackLockGuard guard;
        for (const DnsCacheEntry &e : g_sipstack.dns_cache) {
            if (e.host[0] != '\0' && e.address[0] != '\0' && strcasecmp(e.host, host) == 0) {
                sip_copy_text(cached, e.address);
            }
        }
    }
    const char *name = cached[0] ? cached : host;

    char service[16];
    snprintf(service, sizeof service, "%d", port);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // The family is exclusive: with IPv6 switched on, IPv4 addresses are not asked for.
    hints.ai_family = sipstack_ipv6_enabled() ? AF_INET6 : AF_INET;
    hints.ai_socktype = protocol == SIPSTACK_PROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_protocol = protocol;
    const bool loopback_only = sipstack_loopback_only() != 0;
    if (loopback_only)
        hints.ai_flags |= AI_NUMERICHOST; // no name service is asked
    struct addrinfo *list = nullptr;
    // One non-local address among several refuses the whole list, since a caller may try any entry
    // of it. A list that was obtained but refused is freed here.
    if (getaddrinfo(name, service, &hints, &list) != 0 || !list || (loopback_only && !all_local(list))) {
        if (list)
            freeaddrinfo(list);
        return SIPSTACK_UNRESOLVED;
    }
    *result = list;
    return SIPSTACK_OK;
}

// Fills buf even on failure: a fixed fallback address goes in and the code stays
// SIPSTACK_NOTRANSPORT, so callers must check the result to tell a learnt address from a
// placeholder.
int guess_local_ip(int family, char *buf, size_t size)
{
    if (!buf || size == 0)
        return SIPSTACK_BADARG;
    buf[0] = '\0';
    bool v6 = family == SIPSTACK_FAMILY_IPV6 || family == AF_INET6;
    char probe[SIPSTACK_TEXT_OPTION_SIZE];
    {
        SipStackLockGuard guard;
        // Copied under the lock because the options are shared; the lookup below then works on the
        // private copy.
        memcpy(probe, v6 ? g_sipstack.options.ipv6_probe : g_sipstack.options.ipv4_probe, sizeof probe);
    }
    probe[sizeof probe - 1] = '\0';

    int rc = SIPSTACK_NOTRANSPORT;
    int sock = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = v6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_NUMERICSERV | (sipstack_loopback_only() ? AI_NUMERICHOST : 0);
    struct addrinfo *target = nullptr;
    if (sock >= 0 && probe[0] != '\0' && getaddrinfo(probe, "0", &hints, &target) == 0 && target) {
        // A connected UDP socket learns its route without sending anything.
        struct sockaddr_storage local;
        socklen_t local_len = sizeof local;
        if (connect(sock, target->ai_addr, target->ai_addrlen) == 0 &&
            getsockname(sock, reinterpret_cast<sockaddr *>(&local), &local_len) == 0) {
            const void *addr =
                local.ss_family == AF_INET6
                    ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(&local)->sin6_addr)
                    : static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(&local)->sin_addr);
            if (address_to_text(local.ss_family, addr, buf, size))
                rc = SIPSTACK_OK;
        }
    }
    // Reached on success and failure alike, so both the address list and the socket are released
    // on each path.
    if (target)
        freeaddrinfo(target);
    if (sock >= 0)
        close(sock);
    if (rc != SIPSTACK_OK)
        snprintf(buf, size, "%s", v6 ? "::1" : "192.168.1.1");
    return rc;
}

int sipstack_guess_localip(int family, char *buf, size_t size)
{
    return guess_local_ip(family, buf, size);
}

// Returns text the caller frees with osip_free, or null when memory runs out.
char *strdup_printf(const char *format, ...)
{
    size_t size = 100;
    char *text = static_cast<char *>(osip_malloc(size));
    while (text) {
        va_list ap;
        // The argument list is restarted on each pass, because vsnprintf uses it up.
        va_start(ap, format);
        int n = vsnprintf(text, size, format, ap);
        va_end(ap);
        if (n >= 0 && size_t(n) < size)
            return text;
        // A result of 250 characters does not fit the first 100 bytes: n is 250, the buffer grows
        // to 251 and the second pass succeeds. A negative n gives no length, so the size is
        // doubled instead.
        size = n >= 0 ? size_t(n) + 1 : size * 2;
        char *bigger = static_cast<char *>(osip_realloc(text, size));
        // A failed realloc leaves the old block allocated, so it is freed here; the null then ends
        // the loop.
        if (!bigger)
            osip_free(text);
        text = bigger;
    }
    return nullptr;
}

int set_nonblocking(int sock)
{
    // The current flags are read first so that setting O_NONBLOCK keeps the others.
    int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0)
        return -1;
    return fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

// Keeps an IPv6 socket from also taking IPv4 traffic, so an IPv4 socket can use the same port. It
// belongs before bind.
int set_socket_ipv6_only(int sock)
{
    int on = 1;
    return setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
}

// Numeric address text (dotted IPv4, compressed IPv6 with the IPv4-mapped and IPv4-compatible forms).
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

#include "sipstack/sip_stack.h"
#include "sipstack_net.h"

namespace {

char *fit(const char *text, char *buf, size_t size)
{
    size_t len = strlen(text);
    if (!buf || len + 1 > size) {
        errno = ENOSPC;
        return nullptr;
    }
    memcpy(buf, text, len + 1);
    return buf;
}

} // namespace

char *ipv4_to_text(const void *address, char *buf, size_t size)
{
    const unsigned char *b = static_cast<const unsigned char *>(address);
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return fit(text, buf, size);
}

char *ipv6_to_text(const void *address, char *buf, size_t size)
{
    const unsigned char *b = static_cast<const unsigned char *>(address);
    unsigned groups[8];
    // The address is in network byte order, so the bytes 0x20 0x01 make the group 0x2001 on any
    // host.
    for (int i = 0; i < 8; i++)
        groups[i] = unsigned(b[2 * i]) << 8 | b[2 * i + 1];

    // The last 32 bits in dotted decimal when the zero run is exactly the first six groups
    // (IPv4-compatible; so :: and ::1 stay as they are) or the first five with ffff after them
    // (IPv4-mapped).
    bool first5_zero = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0;
    // A nonzero seventh group is what keeps :: and ::1 out: with 0x0102 and 0x0304 as the last
    // groups the text is ::1.2.3.4.
    bool compat = first5_zero && groups[5] == 0 && groups[6] != 0;
    bool mapped = first5_zero && groups[5] == 0xffff;
    char text[64];
    if (compat || mapped) {
        snprintf(text, sizeof text, "::%s%u.%u.%u.%u", mapped ? "ffff:" : "", b[12], b[13], b[14], b[15]);
        return fit(text, buf, size);
    }

    int best_start = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            j++;
        // A lone zero group is written as 0, and the strict comparison lets the first of two
        // equally long runs win.
        if (j - i >= 2 && j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    char *p = text;
    for (int i = 0; i < 8; i++) {
        if (i == best_start) {
            *p++ = ':';
            // A group before the run has already written its own colon, so one more completes the
            // "::"; a run at the start has to write both. For 2001:db8:0:0:0:0:0:1 the run starts
            // at 2 with length 5, i moves to 6, the loop's step makes it 7, and 2001:db8::1
            // results.
            if (i == 0)
                *p++ = ':';
            i += best_len - 1;
            continue;
        }
        p += sprintf(p, "%x", groups[i]);
        if (i < 7)
            *p++ = ':';
    }
    *p = '\0';
    return fit(text, buf, size);
}

char *address_to_text(int family, const void *address, char *buf, size_t size)
{
    // Both numberings are accepted, the stack's own and the system's, since the IPv6 values
    // differ.
    if (family == SIPSTACK_FAMILY_IPV4 || family == AF_INET)
        return ipv4_to_text(address, buf, size);
    if (family == SIPSTACK_FAMILY_IPV6 || family == AF_INET6)
        return ipv6_to_text(address, buf, size);
    errno = EAFNOSUPPORT;
    return nullptr;
}

void sockaddr_to_text(const struct sockaddr *sa, char *buf, size_t size)
{
    char *r = nullptr;
    if (sa && sa->sa_family == AF_INET)
        r = ipv4_to_text(&reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, buf, size);
    else if (sa && sa->sa_family == AF_INET6)
        r = ipv6_to_text(&reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, buf, size);
    // Also reached when the address is known but its text does not fit; the replacement is then
    // cut to size.
    if (!r && size > 0)
        snprintf(buf, size, "(unknown)");
}

int sockaddr_port(const struct sockaddr *sa)
{
    if (sa && sa->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(sa)->sin_port);
    if (sa && sa->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port);
    return 0;
}

int sipstack_socket_family(int family)
{
    return family == SIPSTACK_FAMILY_IPV6 ? AF_INET6 : AF_INET;
}

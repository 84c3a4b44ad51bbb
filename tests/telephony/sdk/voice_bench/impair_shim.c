/* The impaired far end of the voice benchmark, the phone's side (LD_PRELOAD into voice_bench_phone):
 * every datagram the phone sends from its RTP port goes to the impairment relay on loopback instead
 * (impair_relay.py), with the address it was meant for in front (4 bytes of IPv4 address, 2 of port),
 * so that the echo service answers the relay and the relay passes the echo back to the phone, impaired.
 * PL_BENCH_RELAY_PORT names the relay's port; PL_BENCH_RTP_PORT the phone's RTP port (15004). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

typedef ssize_t (*sendto_fn)(int, const void *, size_t, int, const struct sockaddr *, socklen_t);

ssize_t sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *to, socklen_t tolen)
{
    static sendto_fn real;
    static int relay_port = -1, rtp_port;
    if (real == NULL)
        real = (sendto_fn)dlsym(RTLD_NEXT, "sendto");
    if (relay_port < 0) {
        const char *r = getenv("PL_BENCH_RELAY_PORT"), *p = getenv("PL_BENCH_RTP_PORT");
        relay_port = r ? atoi(r) : 0;
        rtp_port = p ? atoi(p) : 15004;
    }
    struct sockaddr_in local;
    socklen_t local_len = sizeof local;
    if (relay_port <= 0 || to == NULL || to->sa_family != AF_INET || len > 1500 ||
        getsockname(fd, (struct sockaddr *)&local, &local_len) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != rtp_port)
        return real(fd, buf, len, flags, to, tolen);
    const struct sockaddr_in *dest = (const struct sockaddr_in *)to;
    unsigned char framed[1506];
    memcpy(framed, &dest->sin_addr.s_addr, 4);
    memcpy(framed + 4, &dest->sin_port, 2);
    memcpy(framed + 6, buf, len);
    struct sockaddr_in relay;
    memset(&relay, 0, sizeof relay);
    relay.sin_family = AF_INET;
    relay.sin_port = htons((unsigned short)relay_port);
    relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t sent = real(fd, framed, len + 6, flags, (const struct sockaddr *)&relay, sizeof relay);
    return sent < 0 ? sent : (ssize_t)len;
}

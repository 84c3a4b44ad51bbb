// The ICMP echo part of the detection: one socket per server, five echo requests, each answered only by
// a reply from the server pinged with our identifier and that request's sequence number.
#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "data/logger.h"
#include "service/server_detector.h"
#include "service/tick.h"

std::uint16_t InternetChecksum(const std::uint8_t *data, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (length & 1)
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void BuildEchoRequest(std::uint8_t out[40], std::uint16_t identifier, std::uint16_t sequence,
                      std::uint32_t tick)
{
    std::memset(out, 0, 40);
    out[0] = 8;
    out[1] = 0;
    out[4] = static_cast<std::uint8_t>(identifier);
    out[5] = static_cast<std::uint8_t>(identifier >> 8);
    out[6] = static_cast<std::uint8_t>(sequence);
    out[7] = static_cast<std::uint8_t>(sequence >> 8);
    for (int i = 0; i < 4; ++i)
        out[8 + i] = static_cast<std::uint8_t>(tick >> (8 * i));
    std::uint16_t sum = InternetChecksum(out, 40);
    out[2] = static_cast<std::uint8_t>(sum >> 8);
    out[3] = static_cast<std::uint8_t>(sum);
}

bool IsOurEchoReply(const std::uint8_t *packet, std::size_t length, std::uint32_t from,
                    const EchoExpect &expect)
{
    if (from != expect.server)
        return false;
    std::size_t offset = 0;
    if (expect.withIpHeader) {
        if (length == 0)
            return false;
        offset = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        if (offset < 20)
            return false;
    }
    if (length < offset + 8)
        return false;
    const std::uint8_t *icmp = packet + offset;
    // Ours in machine order on a raw socket; the kernel's, in network order, on a datagram one. The
    // sequence number is ours on both, as we wrote it.
    std::uint16_t id = expect.withIpHeader ? static_cast<std::uint16_t>(icmp[4] | icmp[5] << 8)
                                           : static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
    std::uint16_t sequence = static_cast<std::uint16_t>(icmp[6] | icmp[7] << 8);
    return icmp[0] == 0 && icmp[1] == 0 && id == expect.identifier && sequence == expect.sequence;
}

namespace {
// A raw ICMP socket as root; else an unprivileged ICMP datagram socket where the system allows them
// (the kernel then sets the identifier itself and delivers replies without their IP header).
struct IcmpSocket
{
    int fd = -1;
    bool raw = true;
    std::uint16_t identifier = 0;
    int rawError = 0; // errno of each kind that could not be opened
    int datagramError = 0;

    explicit IcmpSocket(std::uint16_t ownId)
    {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        identifier = ownId;
        if (fd < 0) {
            rawError = errno;
            raw = false;
            fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
            if (fd < 0)
                datagramError = errno;
            if (fd >= 0) {
                sockaddr_in local{};
                local.sin_family = AF_INET;
                socklen_t len = sizeof local;
                if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0)
                    identifier = ntohs(local.sin_port);
            }
        }
    }
    ~IcmpSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

std::string PingServer(ServerEntry &entry, const DetectTiming &timing, int count)
{
    entry.replies = 0;
    entry.total = 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // An address that is not a valid dotted IPv4 address never gets a packet.
    if (inet_pton(AF_INET, entry.ip, &to.sin_addr) != 1)
        return {};

    IcmpSocket sock(static_cast<std::uint16_t>(gettid()));
    if (sock.fd < 0) {
        char raw[96], datagram[96], reason[224];
        // strerror_r: the ping threads run at the same time (the GNU form returns the text).
        std::snprintf(reason, sizeof reason, "raw: %s, datagram: %s",
                      strerror_r(sock.rawError, raw, sizeof raw),
                      strerror_r(sock.datagramError, datagram, sizeof datagram));
        return reason;
    }
    timeval tv{timing.pingTimeoutMs / 1000, (timing.pingTimeoutMs % 1000) * 1000};
    setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    for (int seq = 0; seq < count; ++seq) {
        std::uint8_t packet[40];
        BuildEchoRequest(packet, sock.identifier, static_cast<std::uint16_t>(seq), TickCount());
        const std::int64_t sentAt = MonotonicMs();
        ssize_t sent =
            ::sendto(sock.fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        if (sent == static_cast<ssize_t>(sizeof packet)) {
            std::int64_t deadline = MonotonicMs() + timing.pingTimeoutMs;
            for (;;) {
                std::int64_t left = deadline - MonotonicMs();
                if (left <= 0)
                    break;
                pollfd p{sock.fd, POLLIN, 0};
                int rc = ::poll(&p, 1, static_cast<int>(left));
                if (rc < 0 && errno == EINTR)
                    continue;
                if (rc <= 0)
                    break;
                std::uint8_t buf[1500];
                sockaddr_in from{};
                socklen_t fromLen = sizeof from;
                ssize_t n =
                    ::recvfrom(sock.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
                if (n < 0) {
                    if (errno == EINTR || errno == EAGAIN)
                        continue;
                    break;
                }
                EchoExpect expect{sock.raw, sock.identifier, static_cast<std::uint16_t>(seq),
                                  to.sin_addr.s_addr};
                if (!IsOurEchoReply(buf, static_cast<std::size_t>(n), from.sin_addr.s_addr, expect))
                    continue;
                // The round trip from our own send time: the tick the reply carries is the sender's word.
                std::int64_t rtt = std::max<std::int64_t>(0, MonotonicMs() - sentAt);
                entry.replies += 1;
                entry.total = static_cast<std::int32_t>(
                    std::min<std::int64_t>(std::int64_t{entry.total} + rtt, INT32_MAX));
                char fromText[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &from.sin_addr, fromText, sizeof fromText);
                g_logger.Write("PingThread from[%s] totaltime = %dms seq = %d", fromText, entry.total, seq);
                break;
            }
        }
        if (seq + 1 < count)
            usleep(static_cast<useconds_t>(timing.pingIntervalMs) * 1000);
    }
    return {};
}

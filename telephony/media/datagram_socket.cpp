/*
 * Carries datagrams between one bound local UDP port and a fixed remote IPv4 address. The
 * constructor publishes the descriptor only after a successful bind, so sending and reading need
 * only test for a negative value. One thread may block in Read while another sends. To end, call
 * Shutdown to wake the reader, wait for its thread, then call Close.
 */
#include "datagram_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "media_log.h"

namespace {

// The first IPv4 address of this host's interfaces that is not loopback (else the first one), for
// the log only. Reading the interface list sends nothing on the network.
void FirstHostAddress(char *text, size_t size)
{
    text[0] = '\0';
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    // The empty text doubles as the "nothing found" mark. The first pass skips 127.x.x.x; the
    // second runs only if that left nothing, and then takes loopback too.
    for (int pass = 0; pass < 2 && text[0] == '\0'; ++pass) {
        for (ifaddrs *it = list; it != nullptr; it = it->ifa_next) {
            if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
                continue;
            const auto *in = reinterpret_cast<const sockaddr_in *>(it->ifa_addr);
            const bool loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
            if (pass == 0 && loopback)
                continue;
            inet_ntop(AF_INET, &in->sin_addr, text, static_cast<socklen_t>(size));
            break;
        }
    }
    freeifaddrs(list);
}

void CopyText(char *dst, size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src != nullptr ? src : "");
}

} // namespace

CDatagramSocket::CDatagramSocket(int remotePort, const char *remoteAddress, int localPort,
                                 const char *localAddress)
    : m_iLocalPort(localPort), m_iRemoteHostPort(remotePort)
{
    CopyText(m_szRemoteIp, sizeof m_szRemoteIp, remoteAddress);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        MEDIA_LOG("Gips Invoke socket() error!");
        return;
    }
    if (localAddress != nullptr) {
        CopyText(m_szLocalIp, sizeof m_szLocalIp, localAddress);
    } else {
        FirstHostAddress(m_szLocalIp, sizeof m_szLocalIp);
    }
    MEDIA_LOG("loacal ip = %s", m_szLocalIp);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A given localAddress only changes the logged text; the bind covers all interfaces either
    // way.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(localPort));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        MEDIA_LOG("Invoke bind() error!");
        ::close(fd);
        return;
    }
    m_iSocket = fd;
}

CDatagramSocket::~CDatagramSocket()
{
    Close();
}

int CDatagramSocket::SendTo(const void *data, size_t length)
{
    const int fd = m_iSocket.load();
    if (fd < 0 || m_bShutdown.load())
        return -1;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(m_iRemoteHostPort));
    // The address must be dotted IPv4 text, since host names are not resolved; it is parsed anew
    // for each datagram.
    if (inet_pton(AF_INET, m_szRemoteIp, &remote.sin_addr) != 1) {
        MEDIA_LOG("sendto Invoke sendto error!");
        return -1;
    }
    const ssize_t sent =
        ::sendto(fd, data, length, 0, reinterpret_cast<const sockaddr *>(&remote), sizeof remote);
    if (sent != static_cast<ssize_t>(length))
        MEDIA_LOG("sendto Invoke sendto error!");
    return static_cast<int>(sent);
}

int CDatagramSocket::Read(void *buffer, size_t size)
{
    const int fd = m_iSocket.load();
    if (fd < 0 || m_bFailed.load())
        return -1;
    for (;;) {
        const ssize_t got = ::recvfrom(fd, buffer, size, 0, nullptr, nullptr);
        if (got >= 0)
            return static_cast<int>(got);
        // A signal only interrupts the wait, so the receive is retried. Other errors set m_bFailed
        // for good, and later reads return -1 at once.
        if (errno == EINTR)
            continue;
        m_bFailed = true;
        return -1;
    }
}

void CDatagramSocket::Shutdown()
{
    // Set before the wake-up, so that a reader returning from its receive already finds IsClosed
    // true.
    m_bShutdown = true;
    const int fd = m_iSocket.load();
    // On an unconnected UDP socket shutdown reports ENOTCONN but still wakes a blocked receive.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void CDatagramSocket::Close()
{
    // The exchange hands the descriptor to one caller only, so the destructor's Close after an
    // explicit one does nothing.
    const int fd = m_iSocket.exchange(-1);
    if (fd < 0)
        return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

/*
 * Carries one HTTP exchange over a non-blocking socket while its callers see plain blocking calls.
 * SendRequest splits and resolves the address, connects, sends and has ReadHeader stop exactly at
 * the body; from there ReceiveBody hands out pieces, or Request gathers them through ReadBodyInto
 * and closes. Sends and receives are tried first, and WaitFor polls only when the socket is not
 * ready. The members sock and m_deadline tie the steps together: SendRequest or ReadAnswerFrom
 * must set them before anything is read.
 */
#include "service/http_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/tick.h"

namespace {
std::mutex g_limitsLock;
HttpLimits g_defaultLimits;

std::string Upper(std::string text)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Drops the leading digits from text and tells whether there was at least one, so the caller's
// view then begins at whatever follows the number.
bool Digits(std::string_view &text)
{
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n;
    text.remove_prefix(n);
    return n > 0;
}

// "HTTP/<major>.<minor> 200 OK", alone or followed by a blank and more text (upper case already).
bool IsSuccessStatus(std::string_view status)
{
    if (status.substr(0, 5) != "HTTP/")
        return false;
    status.remove_prefix(5);
    if (!Digits(status) || status.substr(0, 1) != ".")
        return false;
    status.remove_prefix(1);
    if (!Digits(status) || status.substr(0, 7) != " 200 OK")
        return false;
    status.remove_prefix(7);
    // "HTTP/1.1 200 OKAY" leaves "AY" here and is refused; a bare "HTTP/1.1 200" has already
    // failed above.
    return status.empty() || status[0] == ' ' || status[0] == '\t';
}
} // namespace

HttpLimits GetDefaultHttpLimits()
{
    std::lock_guard<std::mutex> lk(g_limitsLock);
    return g_defaultLimits;
}

void SetDefaultHttpLimits(const HttpLimits &limits)
{
    std::lock_guard<std::mutex> lk(g_limitsLock);
    g_defaultLimits = limits;
}

bool SplitUrl(std::string_view address, std::string &host, std::string &port, std::string &path)
{
    // A blank or a control byte would end the request line or start a header line of its own: such an
    // address (the service supplies some) is refused, not sent.
    for (unsigned char c : address) {
        // The byte is unsigned, so values from 0x80 up pass; as a signed char they would be
        // negative and be refused.
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    std::string_view rest = address;
    if (rest.size() >= 7 && Upper(std::string(rest.substr(0, 4))) == "HTTP" && rest.substr(4, 3) == "://")
        rest.remove_prefix(7);
    std::string_view hostPart = rest;
    std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
        path.assign(rest.substr(slash));
        hostPart = rest.substr(0, slash);
    } else {
        path = "/";
    }
    std::size_t colon = hostPart.find(':');
    if (colon != std::string_view::npos) {
        port.assign(hostPart.substr(colon + 1));
        host.assign(hostPart.substr(0, colon));
    } else {
        port = "80";
        host.assign(hostPart);
    }
    return true;
}

int ParseUrl(std::string_view address, std::string &ip, std::string &port, std::string &host,
             std::string &path)
{
    if (!SplitUrl(address, host, port, path))
        return EAI_NONAME;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0)
        return rc;
    if (res == nullptr)
        return EAI_NONAME;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr, text, sizeof text);
    // Only after the address has become text, since res owns it.
    freeaddrinfo(res);
    ip = text;
    return 0;
}

CHttpClient::CHttpClient() : m_limits(GetDefaultHttpLimits()) {}

CHttpClient::CHttpClient(const HttpLimits &limits) : m_limits(limits) {}

CHttpClient::~CHttpClient()
{
    Close();
}

// May be called repeatedly: -1 marks a closed socket. The kept header values stay, so GetHeader
// still answers afterwards.
void CHttpClient::Close()
{
    if (sock >= 0) {
        ::close(sock);
        sock = -1;
    }
}

int CHttpClient::RemainingMs() const
{
    std::int64_t left = m_deadline - MonotonicMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the socket within the step's time-out and the exchange's deadline.
bool CHttpClient::WaitFor(short events, int timeoutMs)
{
    for (;;) {
        // With 20000 ms for the step and 5000 ms left of the exchange, the wait is 5000 ms.
        int wait = std::min(timeoutMs, RemainingMs());
        if (wait <= 0)
            return false;
        pollfd p{sock, events, 0};
        std::int64_t start = MonotonicMs();
        int rc = ::poll(&p, 1, wait);
        // An error or hang-up on the socket also counts as ready; the caller's next socket call
        // reports it.
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return false;
        // A signal must not restart the full time-out: interrupted after 3000 of 20000 ms, the
        // next round has 17000.
        timeoutMs -= static_cast<int>(MonotonicMs() - start);
    }
}

std::string CHttpClient::BuildRequestHeader(bool post, std::string_view host, std::string_view port,
                                            std::string_view path, std::size_t bodyLength)
{
    std::string h = post ? "POST " : "GET ";
    h += path;
    // HTTP/1.0 without keep-alive lets the server mark the end of the body by closing the
    // connection, which the readers rely on.
    h += " HTTP/1.0\r\nHost: ";
    h += host;
    h += ':';
    h += port;
    h += "\r\n";
    if (post) {
        h += "Content-Length: ";
        h += std::to_string(bodyLength);
        h += "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    }
    h += "\r\n";
    return h;
}

void CHttpClient::ParseAnswerHeader(std::string header, std::string &code, std::string &length)
{
    // Upper case makes the name comparison case-blind, and the kept values come out in upper case
    // as well. A value not found leaves its output untouched.
    header = Upper(std::move(header));
    std::size_t lineEnd = header.find("\r\n");
    std::string_view status(header.data(), lineEnd == std::string::npos ? header.size() : lineEnd);
    if (IsSuccessStatus(status))
        code.assign(status.substr(status.find(' ') + 1));
    // Content-Length only where a header line starts with it.
    std::size_t pos = lineEnd;
    // Each round starts two characters past a line break. The closing empty line gives an empty
    // view, then pos + 2 reaches the size and the loop ends.
    while (pos != std::string::npos && pos + 2 < header.size()) {
        std::size_t start = pos + 2;
        std::size_t end = header.find("\r\n", start);
        std::string_view line(header.data() + start,
                              (end == std::string::npos ? header.size() : end) - start);
        if (line.size() >= 15 && line.substr(0, 15) == "CONTENT-LENGTH:") {
            length.assign(line.substr(15));
            break;
        }
        pos = end;
    }
}

int CHttpClient::SendRequest(bool post, std::string_view address, const char *body, std::size_t bodyLength)
{
    // Set once, before connecting, so connect, send, header and later ReceiveBody calls draw on
    // the same time.
    m_deadline = MonotonicMs() + m_limits.totalMs;
    Close();
    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0)
        return HTTP_NO_SOCKET;

    std::string ip, port, host, path;
    if (ParseUrl(address, ip, port, host, path) != 0) {
        Close();
        return HTTP_BAD_ADDRESS;
    }
    char *end = nullptr;
    long portNumber = std::strtol(port.c_str(), &end, 10);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The end pointer catches trailing characters: for "80x" strtol stops at the x and the port is
    // refused.
    if (port.empty() || *end != '\0' || portNumber <= 0 || portNumber > 65535 ||
        inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) {
        Close();
        return HTTP_BAD_ADDRESS;
    }
    sa.sin_port = htons(static_cast<std::uint16_t>(portNumber));

    int rc = ::connect(sock, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    if (rc != 0) {
        if (errno != EINPROGRESS || !WaitFor(POLLOUT, m_limits.connectMs)) {
            Close();
            return HTTP_NO_CONNECTION;
        }
        // Writable means only that connecting has ended; SO_ERROR says whether it succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            Close();
            return HTTP_NO_CONNECTION;
        }
    }

    std::string out = BuildRequestHeader(post, host, port, path, bodyLength);
    if (post && bodyLength > 0)
        out.append(body, bodyLength);
    std::size_t sent = 0;
    while (sent < out.size()) {
        // send may take only part of the data, so the loop resumes at sent. MSG_NOSIGNAL turns a
        // closed connection into an error return in place of SIGPIPE, which by default ends the
        // process.
        ssize_t n = ::send(sock, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLOUT, m_limits.ioMs))
            continue;
        Close();
        return HTTP_SEND_FAILED;
    }

    rc = ReadHeader();
    // After a failure no open socket remains; on HTTP_OK it stays open for the body.
    if (rc != HTTP_OK)
        Close();
    return rc;
}

int CHttpClient::ReadHeader()
{
    // One byte at a time, so that the socket stays at the first byte of the body.
    std::string header;
    header.reserve(512);
    for (;;) {
        char c;
        ssize_t n = ::recv(sock, &c, 1, 0);
        if (n == 1) {
            header.push_back(c);
            // Checked after the byte is added: a header of exactly maxHeader bytes still passes.
            if (header.size() > m_limits.maxHeader)
                return HTTP_NO_HEADER;
            if (header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0)
                break;
            continue;
        }
        if (n == 0)
            return HTTP_NO_HEADER;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLIN, m_limits.ioMs))
            continue;
        return HTTP_NO_HEADER;
    }
    ParseAnswerHeader(std::move(header), responseCode, contentLength);
    return HTTP_OK;
}

// A result of 0 means the end of the body, so size must be above 0, or recv's 0 would look like
// it.
long CHttpClient::ReceiveBody(char *buffer, std::size_t size)
{
    if (sock < 0)
        return -1;
    for (;;) {
        ssize_t n = ::recv(sock, buffer, size, 0);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLIN, m_limits.ioMs))
            continue;
        return -1;
    }
}

int CHttpClient::ReadBodyInto(std::string &answer)
{
    char piece[511];
    bool cut = false;
    std::size_t total = 0;
    for (;;) {
        long n = ReceiveBody(piece, sizeof piece);
        if (n == 0)
            break;
        if (n < 0) {
            // A receive that times out ends the body; the exchange's deadline fails it.
            if (RemainingMs() <= 0) {
                answer.clear();
                return HTTP_ANSWER_TOO_LONG;
            }
            break;
        }
        // Counts bytes after a zero byte too, so the cap covers what is received, not only what is
        // kept.
        total += static_cast<std::size_t>(n);
        if (total > m_limits.maxAnswer) {
            answer.clear();
            return HTTP_ANSWER_TOO_LONG;
        }
        if (cut)
            continue;
        const void *zero = std::memchr(piece, 0, static_cast<std::size_t>(n));
        if (zero != nullptr) {
            // A piece holding "ab", a zero byte and "cd" adds only "ab"; later pieces are read and
            // dropped.
            answer.append(piece, static_cast<std::size_t>(static_cast<const char *>(zero) - piece));
            cut = true;
        } else {
            answer.append(piece, static_cast<std::size_t>(n));
        }
    }
    return HTTP_OK;
}

int CHttpClient::Request(bool post, std::string_view address, std::string_view body, std::string &answer)
{
    // The body must not be a view of answer, as this clears it before the request is built.
    answer.clear();
    int rc = SendRequest(post, address, body.data(), body.size());
    if (rc != HTTP_OK)
        return rc;
    rc = ReadBodyInto(answer);
    Close();
    return rc;
}

int CHttpClient::ReadAnswerFrom(int fd, std::string &answer)
{
    Close();
    answer.clear();
    sock = fd;
    m_deadline = MonotonicMs() + m_limits.totalMs;
    // A blocking descriptor would wait inside recv, where neither ioMs nor the deadline applies.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    int rc = ReadHeader();
    if (rc == HTTP_OK)
        rc = ReadBodyInto(answer);
    Close();
    return rc;
}

// Names are compared exactly, case included: "content-length" gives an empty text.
std::string CHttpClient::GetHeader(std::string_view name) const
{
    if (name == "ResponseCode")
        return responseCode;
    if (name == "Content-Length")
        return contentLength;
    return {};
}

// The HTTP answer reader (header and body) over arbitrary bytes from the peer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "service/http_client.h"

// Runs the same bytes through the header parser alone and then, over a socket pair, through the
// whole answer reader, aborting when a result breaks what callers rely on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string code, length;
    CHttpClient::ParseAnswerHeader(std::string(reinterpret_cast<const char *>(data), size), code, length);
    if (!code.empty() && code.rfind("200 OK", 0) != 0)
        std::abort();

    int fds[2];
    // One thread writes the whole input before it reads, so the input must fit in the socket's
    // buffer or send would block.
    if (size > 60000 || socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    // Tight limits keep each run short and let a 60000-byte input exceed both size bounds.
    HttpLimits limits;
    limits.ioMs = 200;
    limits.totalMs = 500;
    limits.maxHeader = 4096;
    limits.maxAnswer = 16384;
    CHttpClient client(limits);
    std::string answer;
    int rc = client.ReadAnswerFrom(fds[0], answer);
    if (rc != HTTP_OK && !answer.empty())
        std::abort(); // a failed exchange leaves no answer
    if (answer.size() > limits.maxAnswer || answer.find('\0') != std::string::npos)
        std::abort();
    return 0;
}

// One blocking HTTP/1.0 exchange over one TCP connection: a GET or a form POST, the answer's header read
// and two of its values kept, then either the whole body read into a text (service requests) or the
// socket left at the first byte of the body (downloads). No persistent connections, redirects, chunked
// transfer, proxies or TLS. An object serves one exchange on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Result codes of SendRequest and Request.
enum HttpResult : int
{
    HTTP_OK = 0,
    HTTP_NO_SOCKET_LIBRARY = 1, // kept for the numbering; never happens here
    HTTP_NO_SOCKET = 2,
    HTTP_BAD_ADDRESS = 3,
    HTTP_NO_CONNECTION = 4,
    HTTP_SEND_FAILED = 5,
    HTTP_NO_HEADER = 6,
    HTTP_ANSWER_TOO_LONG = 7, // the body passed the size cap or the exchange's deadline
};

// Bounds of one exchange. Every wait is bounded by its own time-out and by the overall deadline.
struct HttpLimits
{
    int connectMs = 10000;            // connecting
    int ioMs = 20000;                 // each send and each receive
    int totalMs = 60000;              // the whole exchange of a request (header and body)
    std::size_t maxHeader = 16384;    // a longer header gives HTTP_NO_HEADER
    std::size_t maxAnswer = 8u << 20; // a longer request answer gives HTTP_ANSWER_TOO_LONG
};

// The limits new clients start with (tests shorten them).
HttpLimits GetDefaultHttpLimits();
void SetDefaultHttpLimits(const HttpLimits &limits);

// Splits an address into host, port and path without looking anything up. A leading "http://" (any
// case) is skipped; any other scheme is taken as part of the host; the port is "80" and the path "/"
// when the address gives none. False for an address that cannot be sent.
bool SplitUrl(std::string_view address, std::string &host, std::string &port, std::string &path);
// Splits an address into host and port (SplitUrl), resolves the host (IPv4) and gives its first address as
// dotted text. A leading "http://" (any case) is skipped; any other scheme is taken as part of the host.
// Returns 0 or the resolver's error code.
int ParseUrl(std::string_view address, std::string &ip, std::string &port, std::string &host,
             std::string &path);

class CHttpClient
{
  public:
    CHttpClient();
    explicit CHttpClient(const HttpLimits &limits);
    ~CHttpClient();
    CHttpClient(const CHttpClient &) = delete;
    CHttpClient &operator=(const CHttpClient &) = delete;

    // Connects, sends the request and reads the answer's header. On 0 the socket stays open at the body.
    int SendRequest(bool post, std::string_view address, const char *body, std::size_t bodyLength);
    // SendRequest, then the whole body into `answer` (cut at its first zero byte); the socket is closed.
    // The status is not looked at: an error page comes back with 0.
    int Request(bool post, std::string_view address, std::string_view body, std::string &answer);

    // After SendRequest: up to `size` bytes of the body. Returns the count, 0 when the server has closed
    // the connection, -1 when a receive failed, timed out or the deadline passed.
    long ReceiveBody(char *buffer, std::size_t size);
    void Close();

    // "ResponseCode": the status line from "200 OK" on when the answer is a success (a status line
    // "HTTP/<major>.<minor> 200 OK ..."), else empty: "HTTP/1.0 404 200 OK" is no success.
    // "Content-Length": the header's value as received (it may begin with a space), else empty.
    // Any other name: empty.
    std::string GetHeader(std::string_view name) const;

    // The request header SendRequest writes (exposed for its callers' logs and for checks).
    static std::string BuildRequestHeader(bool post, std::string_view host, std::string_view port,
                                          std::string_view path, std::size_t bodyLength);
    // Reads the two kept values from a complete answer header (status line to the empty line).
    static void ParseAnswerHeader(std::string header, std::string &responseCode, std::string &contentLength);

    // Reads an answer (header, then body) from a socket that is already connected and owned by the
    // client afterwards. For the readers' fuzz target.
    int ReadAnswerFrom(int fd, std::string &answer);

  private:
    int ReadHeader();
    int ReadBodyInto(std::string &answer);
    bool WaitFor(short events, int timeoutMs);
    int RemainingMs() const;

    HttpLimits m_limits;
    int sock = -1;
    std::string responseCode;
    std::string contentLength;
    std::int64_t m_deadline = 0; // monotonic milliseconds
};

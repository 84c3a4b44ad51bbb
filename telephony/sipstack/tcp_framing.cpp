// Framing of SIP messages in a TCP byte stream: header part up to CR LF CR LF, then Content-Length
// bytes of body.
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "sipstack_transport.h"

namespace {

const char kEnd[] = "\r\n\r\n";

// Earliest case-insensitive match of any of the Content-Length spellings in the header part: the
// position just after the header name, or -1.
long find_length_header(const char *head, size_t len)
{
    static const char *const names[] = {"\r\ncontent-length:", "\r\ncontent-length ", "\r\nl:", "\r\nl "};
    long best = -1, best_after = -1;
    for (const char *name : names) {
        size_t n = strlen(name);
        for (size_t i = 0; i + n <= len; i++) {
            if (best >= 0 && long(i) >= best)
                break;
            if (strncasecmp(head + i, name, n) == 0) {
                best = long(i);
                best_after = long(i + n) - 1; // at the colon or the blank
                break;
            }
        }
    }
    return best_after;
}

// The body length after the colon of a Content-Length header: a non-negative decimal up to the end of
// its line. -1 when it is anything else or larger than the message limit.
long parse_length(const char *head, size_t len, size_t pos)
{
    while (pos < len && head[pos] != ':' && head[pos] != '\r')
        pos++;
    if (pos >= len || head[pos] != ':')
        return -1;
    pos++;
    while (pos < len && (head[pos] == ' ' || head[pos] == '\t'))
        pos++;
    long value = 0;
    size_t digits = 0;
    while (pos < len && isdigit(static_cast<unsigned char>(head[pos]))) {
        value = value * 10 + (head[pos] - '0');
        if (value > SIP_TCP_MESSAGE_MAX)
            return -1;
        pos++;
        digits++;
    }
    while (pos < len && (head[pos] == ' ' || head[pos] == '\t'))
        pos++;
    if (digits == 0 || (pos < len && head[pos] != '\r'))
        return -1;
    return value;
}

} // namespace

long find_bytes(const char *hay, size_t hay_len, const char *needle, size_t needle_len)
{
    if (needle_len == 0 || needle_len > hay_len)
        return -1;
    const void *p = memmem(hay, hay_len, needle, needle_len);
    return p ? static_cast<const char *>(p) - hay : -1;
}

long tcp_frame_messages(const char *buf, size_t len, SipTcpDeliver deliver, void *ctx)
{
    TcpFrameScan fresh = {0, 0};
    return tcp_frame_messages_resume(buf, len, &fresh, deliver, ctx);
}

long tcp_frame_messages_resume(const char *buf, size_t len, TcpFrameScan *scan, SipTcpDeliver deliver,
                               void *ctx)
{
    size_t pos = 0;
    while (pos < len) {
        const char *head = buf + pos;
        size_t available = len - pos;
        if (scan->total == 0) {
            // The header end may straddle the bytes searched before and the new ones.
            size_t from = scan->searched > 3 ? scan->searched - 3 : 0;
            long end = find_bytes(head + from, available - from, kEnd, 4);
            if (end < 0) {
                scan->searched = available;
                break;
            }
            end += long(from);
            if (end == 0) { // the peer's keep-alive
                pos += 4;
                *scan = {0, 0};
                continue;
            }
            size_t head_len = size_t(end);
            long body = 0;
            long at = find_length_header(head, head_len);
            if (at >= 0) {
                body = parse_length(head, head_len, size_t(at));
                if (body < 0)
                    return -1;
            }
            size_t total = head_len + 4 + size_t(body);
            if (total > SIP_TCP_MESSAGE_MAX)
                return -1;
            scan->total = total;
        }
        if (available < scan->total)
            break;
        deliver(ctx, head, scan->total);
        pos += scan->total;
        *scan = {0, 0};
    }
    return long(pos);
}

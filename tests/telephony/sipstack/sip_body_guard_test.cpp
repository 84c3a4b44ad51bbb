// The check that keeps a multipart body whose part repeats its Content-Type away from libosip2, which
// loses memory on it: the check's reading of bodies, and the dispatch dropping such messages without
// the heap growing.
#include <malloc.h>

#include <string>

#include "sipstack/sip_body_guard.h"
#include "stack_harness.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test for __has_feature stands in an #if of its own, because a compiler without it could not
// parse the call even behind a defined() on the same line.
#define PL_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The macros GCC sets. Defining PL_SANITIZER_HEAP a second time with the same value is allowed,
// should both branches apply.
#define PL_SANITIZER_HEAP 1
#endif
#ifdef PL_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// Bytes of the heap in use, by the sanitizer's allocator where one replaces malloc.
size_t heap_in_use()
{
#ifdef PL_SANITIZER_HEAP
    // The sanitizer's allocator takes the place of malloc, so glibc's own statistics would not
    // show what the stack allocates.
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Ends after the CSeq line without the blank line that closes the headers, so that the
// Content-Type and length can follow.
const char kHead[] = "MESSAGE sip:10086@127.0.0.1 SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP 127.0.0.1:5090;branch=z9hG4bK1\r\n"
                     "From: <sip:a@127.0.0.1>;tag=1\r\n"
                     "To: <sip:10086@127.0.0.1>\r\n"
                     "Call-ID: g1\r\n"
                     "CSeq: 1 MESSAGE\r\n";

// content_type is a whole header line without its line end, not just a value. That lets a case
// pass the compact "c:", a folded header or an unrelated one. Content-Length is computed from the
// body, so it agrees with it in every message built here.
std::string message(const std::string &content_type, const std::string &body)
{
    return kHead + content_type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each header in headers brings its own CRLF, and the one added after them is the blank line
// before the text. "X-A: 1\r\n" gives "--b1\r\nX-A: 1\r\n\r\nhello\r\n". The closing "--b1--" is
// left to the caller, so parts can be chained or the end left out.
std::string part(const std::string &headers, const std::string &text = "hello")
{
    return "--b1\r\n" + headers + "\r\n" + text + "\r\n";
}

// The boundary must stay the "b1" that part writes, or the bodies would hold no part at all and
// the cases expecting 1 would fail.
const std::string kMixed = "Content-Type: multipart/mixed;boundary=b1";
const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                         "m=audio 7078 RTP/AVP 18\r\n";

struct Case
{
    const char *what;
    std::string text;
    // The return value expected from the check: 1 when some part repeats its Content-Type, 0
    // otherwise.
    int repeats;
};

// The cases with 0 matter as much as those with 1, since a false hit would drop a good message.
// The first has two Content-Type lines in all, but one per part, so the reading must start afresh
// at each boundary. In the sipfrag case both extra lines come after the part's blank line and are
// text, not headers.
TEST(SipBodyGuard, ReadsMultipartBodiesAsTheParserDoes)
{
    const Case cases[] = {
        {"one Content-Type per part (SDP beside another part)",
         message(kMixed, part("Content-Type: application/sdp\r\n", kSdp) +
                             part("Content-Type: text/plain\r\nContent-ID: <x>\r\n") + "--b1--\r\n"),
         0},
        {"a repeated Content-Type",
         message(kMixed, part("Content-Type: text/plain\r\nContent-Type: text/html\r\n") + "--b1--\r\n"), 1},
        {"repeated in the second part only",
         message(kMixed, part("Content-Type: text/plain\r\n") +
                             part("Content-Type: text/plain\r\nX-A: 1\r\ncontent-type: text/html\r\n") +
                             "--b1--\r\n"),
         1},
        {"names in mixed case, blanks before the colon",
         message(kMixed, part("CONTENT-type: text/plain\r\ncontent-TYPE : text/html\r\n") + "--b1--\r\n"), 1},
        {"the compact form",
         message(kMixed, part("c: text/plain\r\nContent-Type: text/html\r\n") + "--b1--\r\n"), 1},
        {"a name that only begins with Content-Type (the parser takes it as one)",
         message(kMixed, part("Content-Type: text/plain\r\nContent-Typex: text/html\r\n") + "--b1--\r\n"), 1},
        {"the message's compact Content-Type, quoted boundary in another case",
         message("c: Multipart/Related; BOUNDARY=\"b1\"",
                 part("Content-Type: text/plain\r\nContent-Type: text/html\r\n") + "--b1--\r\n"),
         1},
        {"the message's Content-Type folded over two lines",
         message("Content-Type: multipart/mixed;\r\n boundary=b1",
                 part("Content-Type: text/plain\r\nContent-Type: text/html\r\n") + "--b1--\r\n"),
         1},
        {"a last part without the closing boundary",
         message(kMixed, part("Content-Type: text/plain\r\nContent-Type: text/html\r\n")), 1},
        {"line ends of LF alone",
         kHead + kMixed + "\n\n--b1\nContent-Type: text/plain\nContent-Type: text/html\n\nhello\n--b1--\n",
         1},
        {"Content-Type lines in a part's text, after its headers",
         message(kMixed, part("Content-Type: message/sipfrag\r\n",
                              "SIP/2.0 200 OK\r\nContent-Type: a/b\r\nContent-Type: c/d\r\n") +
                             "--b1--\r\n"),
         0},
        {"another boundary than the message's",
         message("Content-Type: multipart/mixed;boundary=zz",
                 part("Content-Type: text/plain\r\nContent-Type: text/html\r\n") + "--b1--\r\n"),
         0},
        {"not multipart: the body is left alone",
         message("Content-Type: text/plain", "--b1\r\nContent-Type: a/b\r\nContent-Type: c/d\r\n\r\nx\r\n"),
         0},
        {"multipart without a boundary (the parser refuses it itself)",
         message("Content-Type: multipart/mixed",
                 part("Content-Type: text/plain\r\nContent-Type: text/html\r\n") + "--b1--\r\n"),
         0},
        {"no body", std::string(kHead) + kMixed + "\r\n", 0},
        {"no Content-Type",
         message("X-Note: multipart/mixed;boundary=b1",
                 part("Content-Type: a/b\r\nContent-Type: c/d\r\n") + "--b1--\r\n"),
         0},
    };
    // EXPECT lets the remaining cases run after a mismatch, and c.what tells which one failed.
    for (const Case &c : cases)
        EXPECT_EQ(c.repeats, sip_body_repeats_part_content_type(c.text.data(), c.text.size())) << c.what;
    // A null text of length 0 is valid input and counts as having no repeat.
    EXPECT_EQ(0, sip_body_repeats_part_content_type(nullptr, 0));
}

// A part that repeats its Content-Type `repeats` times, filling a datagram.
std::string repeated_part(int repeats)
{
    std::string headers;
    for (int i = 0; i < repeats; i++)
        headers += "Content-Type: text/plain\r\n";
    // The header line is 26 bytes long, so 150 repeats make 3900 bytes of headers before the
    // boundary and text are added.
    return part(headers) + "--b1--\r\n";
}

class GuardedDispatch : public StackHarness
{
  protected:
    // n goes into both the branch and the Call-ID, so invites with different numbers are separate
    // transactions and separate calls: 2 gives "z9hG4bKg2" and "guard2". Via and Contact carry the
    // peer's port, which is where answers are sent.
    std::string invite(const std::string &body, int n)
    {
        std::string s = "INVITE sip:10086@127.0.0.1:" + std::to_string(stack_port) + " SIP/2.0\r\n";
        s += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bKg" +
             std::to_string(n) + "\r\n";
        s += "From: <sip:server@127.0.0.1>;tag=far1\r\nTo: <sip:10086@127.0.0.1>\r\n";
        s += "Call-ID: guard" + std::to_string(n) + "\r\nCSeq: 1 INVITE\r\n";
        s += "Contact: <sip:server@127.0.0.1:" + std::to_string(peer_port) + ">\r\nMax-Forwards: 70\r\n";
        s += kMixed + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return s;
    }

    // A stray answer (no transaction, not to an INVITE) and an ACK outside any dialog: the stack keeps
    // nothing of either once it has parsed them.
    std::string stray_answer(const std::string &body)
    {
        return "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(stack_port) +
               ";branch=z9hG4bKnone\r\nFrom: <sip:10086@127.0.0.1>;tag=1\r\nTo: <sip:a@127.0.0.1>;tag=2\r\n"
               "Call-ID: stray\r\nCSeq: 7 OPTIONS\r\n" +
               kMixed + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // SIP never answers an ACK, so this message should bring no reply whether it is dropped or
    // parsed.
    std::string ack(const std::string &body)
    {
        return "ACK sip:10086@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) +
               ";branch=z9hG4bKack\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:10086@127.0.0.1>;tag=2\r\n"
               "Call-ID: stray-ack\r\nCSeq: 1 ACK\r\n" +
               kMixed + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

TEST_F(GuardedDispatch, AnInviteWhosePartRepeatsItsContentTypeIsDroppedUnanswered)
{
    // The code -5 shows that the message was refused. The two checks after it show that the
    // refusal is complete: no error response goes out and no call is left behind.
    EXPECT_EQ(-5, deliver(invite(repeated_part(2), 1)));
    EXPECT_TRUE(silent());
    EXPECT_EQ(nullptr, g_sipstack.calls);

    // A gateway's SDP beside another part still makes a call.
    EXPECT_EQ(0, deliver(invite(part("Content-Type: application/sdp\r\n", kSdp) +
                                    part("Content-Type: application/isup\r\n", "01") + "--b1--\r\n",
                                2)));
    // The first message the peer receives is the 100 for the second invite, which also confirms
    // that nothing was sent late for the first.
    SipMessagePtr trying = receive();
    ASSERT_TRUE(trying);
    EXPECT_EQ(100, trying->status_code);
    SipEvent *ev = event_of(SIP_EVENT_CALL_NEW);
    ASSERT_NE(nullptr, ev);
    ASSERT_NE(nullptr, ev->request);
    // Both parts must reach the application, so the check has to leave a multipart body with
    // distinct parts whole.
    EXPECT_EQ(2, osip_list_size(&ev->request->bodies));
    // The event taken from the stack belongs to the test, which has to free it.
    sipstack_event_free(ev);
}

TEST_F(GuardedDispatch, AThousandMessagesWithRepeatedContentTypesLeaveTheHeapAsItWas)
{
    // About 4 KB of repeated headers, as one datagram can carry.
    const std::string body = repeated_part(150);
    const std::string texts[] = {stray_answer(body), ack(body)};
    // Twenty deliveries before the first reading let allocations that happen once, such as buffers
    // that are then kept, fall outside the measurement. Both kinds of message take part, ten of
    // each.
    for (int i = 0; i < 20; i++)
        deliver(texts[i % 2]);
    // The same step comes before both readings, so that they are taken at the same point of the
    // stack's work.
    step();
    const size_t before = heap_in_use();
    for (int i = 0; i < 1000; i++)
        deliver(texts[i % 2]);
    step();
    const size_t after = heap_in_use();
    // The allowance is about four bytes per message, so losing even 16 bytes on each would show as
    // 16000 and fail. Adding to before, instead of subtracting, avoids an unsigned wrap when the
    // heap has shrunk, and the casts let the printed difference be negative.
    EXPECT_LE(after, before + 4096) << "grew by "
                                    << static_cast<long long>(after) - static_cast<long long>(before)
                                    << " bytes";
    EXPECT_TRUE(silent());
}

} // namespace

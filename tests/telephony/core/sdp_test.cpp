// The SDP writer and reader, the media description helpers and the offer/answer computation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "sdp_test_support.h"

using namespace sdptest;

namespace {

// Ends each element with CRLF, the last one too, so {"v=0", "s=-"} becomes "v=0\r\ns=-\r\n".
// Elements must therefore carry no line ending of their own.
std::string lines(const std::vector<std::string> &ls)
{
    std::string out;
    for (const auto &l : ls)
        out += l + "\r\n";
    return out;
}

// Gives back one reference instead of freeing the struct directly. An MdPtr takes over the
// reference that came with the raw pointer, so the same pointer must not be put into two of them.
// unique_ptr skips the call for null, so a failed parse() can be wrapped as well.
struct Unref
{
    void operator()(SalMediaDescription *md) const { sal_media_description_unref(md); }
};
using MdPtr = std::unique_ptr<SalMediaDescription, Unref>;

// Sets up the AV profile before each test, because several bodies below offer payload 18 without
// an rtpmap and rely on the profile to name it G729.
class SdpTest : public ::testing::Test
{
  protected:
    void SetUp() override { prepare_av_profile(); }
};

// Compares the whole text, so the order of the lines counts and any extra line fails. The
// untouched description thus yields no direction, bandwidth or ptime line and no second c= line
// under the m-line.
TEST_F(SdpTest, WritesTheOfferLineByLine)
{
    MdPtr md(local_audio());
    EXPECT_EQ(to_text(md.get()),
              lines({"v=0", "o=10086 123 123 IN IP4 192.168.0.5", "s=Talk", "c=IN IP4 192.168.0.5", "t=0 0",
                     "m=audio 15004 RTP/AVP 18 101", "a=rtpmap:18 G729/8000", "a=fmtp:18 annexb=no",
                     "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-11"}));
}

TEST_F(SdpTest, WritesHoldDirectionsBandwidthAndOwnConnection)
{
    MdPtr md(local_audio());
    sal_media_description_set_dir(md.get(), SAL_STREAM_SENDONLY);
    std::string text = to_text(md.get());
    EXPECT_NE(text.find("c=IN IP4 0.0.0.0\r\n"), std::string::npos);
    // The search includes the "c=" prefix, so it covers connection lines at both session and media
    // level but says nothing about the address in the o= line.
    EXPECT_EQ(text.find("c=IN IP4 192.168.0.5"), std::string::npos)
        << "a held offer must not leak the address";
    EXPECT_NE(text.find("a=sendonly\r\n"), std::string::npos);

    // The same description is reused: each set_dir call replaces the direction set before it, so
    // the text has to be written again after every change.
    sal_media_description_set_dir(md.get(), SAL_STREAM_RECVONLY);
    EXPECT_NE(to_text(md.get()).find("a=recvonly\r\n"), std::string::npos);
    sal_media_description_set_dir(md.get(), SAL_STREAM_INACTIVE);
    EXPECT_NE(to_text(md.get()).find("a=inactive\r\n"), std::string::npos);

    // The two levels get different values, 80 and 40 for bandwidth and ::1 and ::2 for the
    // address, so each expected line can come from one level only. The stream's differing address
    // is what calls for a c= line of its own, and the colon form must be labelled IP6.
    MdPtr v6(local_audio("::1"));
    v6->bandwidth = 80;
    v6->streams[0].bandwidth = 40;
    v6->streams[0].ptime = 20;
    snprintf(v6->streams[0].addr, sizeof(v6->streams[0].addr), "::2");
    text = to_text(v6.get());
    EXPECT_NE(text.find("o=10086 123 123 IN IP6 ::1\r\n"), std::string::npos);
    EXPECT_NE(text.find("b=AS:80\r\n"), std::string::npos);
    EXPECT_NE(text.find("c=IN IP6 ::2\r\n"), std::string::npos);
    EXPECT_NE(text.find("b=AS:40\r\n"), std::string::npos);
    EXPECT_NE(text.find("a=ptime:20\r\n"), std::string::npos);
}

// The count covers the whole payload list: the two from local_audio() plus three appended here
// make five, which still get every rtpmap. The sixth crosses the limit.
TEST_F(SdpTest, StaticRtpmapsAreLeftOutOnlyBeyondFivePayloads)
{
    MdPtr md(local_audio());
    SalStreamDescription &s = md->streams[0];
    s.payloads = ms_list_append(s.payloads, make_pt("PCMU", 8000, 0));
    s.payloads = ms_list_append(s.payloads, make_pt("PCMA", 8000, 8));
    // The last argument is the channel count; two channels must show up as the "/2" suffix of the
    // rtpmap.
    s.payloads = ms_list_append(s.payloads, make_pt("L16", 44100, 11, nullptr, 2));
    std::string text = to_text(md.get()); // five payloads
    EXPECT_NE(text.find("a=rtpmap:0 PCMU/8000"), std::string::npos);
    EXPECT_NE(text.find("a=rtpmap:11 L16/44100/2"), std::string::npos);
    // GSM is the sixth payload. The m-line must still list all six numbers in list order, since a
    // reader needs them there to look up the payloads whose rtpmap is dropped.
    s.payloads = ms_list_append(s.payloads, make_pt("GSM", 8000, 3));
    text = to_text(md.get());
    EXPECT_NE(text.find("m=audio 15004 RTP/AVP 18 101 0 8 11 3\r\n"), std::string::npos);
    EXPECT_EQ(text.find("a=rtpmap:0 "), std::string::npos);
    EXPECT_EQ(text.find("a=rtpmap:8 "), std::string::npos);
    EXPECT_EQ(text.find("a=rtpmap:3 "), std::string::npos);
    // 18 keeps its rtpmap even beyond the limit, unlike 0, 8 and 3, so the writer must not go by a
    // low payload number alone.
    EXPECT_NE(text.find("a=rtpmap:18 G729/8000"), std::string::npos);

    MdPtr empty(local_audio());
    // ms_list_free() releases the list cells but not what they point to, so the payload types are
    // destroyed first. Storing its result leaves a null list, and the later unref does not walk
    // freed cells.
    ms_list_for_each(empty->streams[0].payloads, [](void *p) { payload_type_destroy((PayloadType *)p); });
    empty->streams[0].payloads = ms_list_free(empty->streams[0].payloads);
    // An m-line needs at least one format, so an empty payload list is written with a placeholder
    // 0.
    EXPECT_NE(to_text(empty.get()).find("m=audio 15004 RTP/AVP 0\r\n"), std::string::npos);
}

// The suite that cannot be written sits between two that can. It is logged and passed over, and
// the third line keeps its own tag 3: skipping neither ends the loop nor renumbers the rest.
TEST_F(SdpTest, WritesCryptoSuitesOfSecureStreams)
{
    LogCapture logs;
    MdPtr md(local_audio());
    SalStreamDescription &s = md->streams[0];
    s.proto = SAL_PROTO_RTP_SAVP;
    s.crypto[0] = {1, SAL_SRTP_AES_CM_128_HMAC_SHA1_80, "KEY1"};
    s.crypto[1] = {2, SAL_SRTP_AES_128_NO_AUTH, "KEY2"};
    s.crypto[2] = {3, SAL_SRTP_AES_CM_128_HMAC_SHA1_32, "KEY3"};
    std::string text = to_text(md.get());
    EXPECT_NE(text.find("m=audio 15004 RTP/SAVP 18 101"), std::string::npos);
    EXPECT_NE(text.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY1\r\n"), std::string::npos);
    EXPECT_NE(text.find("a=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:KEY3\r\n"), std::string::npos);
    EXPECT_TRUE(logs.contains("Unsupported crypto suite: AES_128_NO_AUTH"));
}

TEST_F(SdpTest, ReadsStreamsPayloadsAndDirections)
{
    LogCapture logs;
    // One body holds the regular and the odd input together. Attributes after an m-line belong to
    // that stream until the next m-line, so moving a line changes which stream the checks below
    // must look at.
    MdPtr md(parse(lines({"v=0",
                          "o=- 1 1 IN IP4 10.0.0.1",
                          "s=-",
                          "c=IN IP4 10.0.0.1",
                          "b=AS:64",
                          "t=0 0",
                          "m=audio 4000 RTP/AVP 18 101 110",
                          "a=rtpmap:101 telephone-event/8000",
                          "a=fmtp:101 0-15",
                          "a=ptime:x",
                          "a=ptime:20",
                          "a=recvonly",
                          "m=video 0 RTP/AVP 97",
                          "c=IN IP4 10.0.0.2",
                          "a=rtpmap:97 H264/90000",
                          "a=sendrecv",
                          "a=inactive",
                          "m=audio 5000 rtp/savp 18",
                          "a=sendonly",
                          "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + std::string(50, 'k'),
                          "a=crypto:2 F8_128_HMAC_SHA1_80 inline:abc",
                          "a=crypto:bad",
                          "m=text 6000 UDP/XYZ 0",
                          "m=audio 7000 RTP/AVP 18"})));
    ASSERT_TRUE(md);
    EXPECT_STREQ(md->addr, "10.0.0.1");
    EXPECT_EQ(md->bandwidth, 64);
    ASSERT_EQ(md->nstreams, 4) << "a fifth m-line is ignored";

    const SalStreamDescription &a = md->streams[0];
    EXPECT_EQ(a.proto, SAL_PROTO_RTP_AVP);
    EXPECT_EQ(a.type, SAL_AUDIO);
    EXPECT_EQ(a.port, 4000);
    // "a=ptime:x" has no number, so it is logged and skipped, and the next ptime line still
    // supplies 20.
    EXPECT_EQ(a.ptime, 20);
    EXPECT_EQ(a.dir, SAL_STREAM_RECVONLY);
    ASSERT_EQ(ms_list_size(a.payloads), 2) << "110 has no rtpmap and is not in the profile";
    EXPECT_STREQ(payload_at(a, 0)->mime_type, "G729"); // from the AV profile
    EXPECT_EQ(payload_at(a, 0)->clock_rate, 8000);
    EXPECT_STREQ(payload_at(a, 1)->mime_type, "telephone-event");
    // The rtpmap names no channel count, which reads as one channel.
    EXPECT_EQ(payload_at(a, 1)->channels, 1);
    EXPECT_STREQ(payload_at(a, 1)->send_fmtp, "0-15");
    EXPECT_EQ(ua_payload_type_get_number(payload_at(a, 1)), 101);
    EXPECT_TRUE(logs.contains("payload number 110 has no rtpmap and is unknown in AV Profile, ignored."));
    EXPECT_TRUE(logs.contains("sdp has a strange a=ptime line (x) "));

    // Port 0 marks a disabled stream, yet it is read in full and keeps its index, since streams
    // are matched by position in an answer. Its own c= line overrides the session's 10.0.0.1.
    const SalStreamDescription &v = md->streams[1];
    EXPECT_EQ(v.type, SAL_VIDEO);
    EXPECT_EQ(v.port, 0);
    EXPECT_STREQ(v.addr, "10.0.0.2");
    EXPECT_EQ(v.dir, SAL_STREAM_SENDRECV) << "the first direction attribute wins";

    const SalStreamDescription &s = md->streams[2];
    // The profile was sent as "rtp/savp", so the comparison has to ignore case.
    EXPECT_EQ(s.proto, SAL_PROTO_RTP_SAVP);
    EXPECT_EQ(s.dir, SAL_STREAM_SENDONLY);
    EXPECT_EQ(s.crypto[0].algo, SAL_SRTP_AES_CM_128_HMAC_SHA1_80);
    // The line carries 50 characters and the reader keeps 40. For this suite 40 base64 characters
    // hold 30 bytes: a 16-byte key and a 14-byte salt.
    EXPECT_EQ(std::string(s.crypto[0].master_key), std::string(40, 'k'));
    // An unknown suite takes no slot: the second entry stays at "none", and the count logged below
    // is 1 although three crypto lines were sent.
    EXPECT_EQ(s.crypto[1].algo, SAL_SRTP_NONE);
    EXPECT_TRUE(logs.contains("Failed to parse crypto-algo: 'F8_128_HMAC_SHA1_80'"));
    EXPECT_TRUE(logs.contains("Found: 1 valid crypto lines"));
    // Searching for the 40 kept characters also finds the full 50-character key, so neither form
    // can slip into the log unnoticed.
    EXPECT_EQ(logs.count_containing(std::string(40, 'k')), 0) << "keys are never logged";

    // An unknown media type or profile does not fail the parse. The stream is kept with its type
    // name, which leaves room for declining it by position.
    EXPECT_EQ(md->streams[3].type, SAL_OTHER);
    EXPECT_STREQ(md->streams[3].typeother, "text");
    EXPECT_EQ(md->streams[3].proto, SAL_PROTO_UNKNOWN);
}

// A peer's SDP whose last line ends in a lone CR (or a lone LF) reads as one ending in CRLF, and
// the reader stays inside the received body (the sanitizer build sees any byte read past it).
TEST_F(SdpTest, BodyEndingInALoneCrReadsLikeOneEndingInCrLf)
{
    // Has no final line ending; each use appends the ending under test.
    const std::string call = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                             "m=audio 4000 RTP/AVP 18";
    // Uses bare LF and the shortest tokens, so that the reader's look-ahead meets the end of the
    // body early. Whether it parses at all is left open: the CRLF reading decides what is
    // expected.
    const std::string minimal = "v=0\no=r 1 1 N 4 2\nt=0 0\nm=a 0 R";
    for (const std::string &body : {call, minimal}) {
        MdPtr reference(read_from_message(body + "\r\n"));
        for (const char *end : {"\r", "\n"}) {
            // PrintToString escapes the control character, so a failure message shows \r or \n
            // instead of breaking the output line.
            SCOPED_TRACE(testing::Message()
                         << body << " ending in " << testing::PrintToString(std::string(end)));
            MdPtr md(read_from_message(body + end));
            // Both readings must succeed or both must fail. Only after that is it enough to test
            // md alone before comparing the two.
            ASSERT_EQ(bool(md), bool(reference));
            if (md) {
                EXPECT_TRUE(sal_media_description_equals(md.get(), reference.get()));
            }
        }
    }
    // The loop would also pass if both readings were null, so this part requires the call body to
    // be parsed, down to the payload that directly precedes the lone CR.
    MdPtr md(read_from_message(call + "\r"));
    ASSERT_TRUE(md);
    ASSERT_EQ(md->nstreams, 1);
    EXPECT_EQ(md->streams[0].port, 4000);
    ASSERT_EQ(ms_list_size(md->streams[0].payloads), 1);
    EXPECT_STREQ(payload_at(md->streams[0], 0)->mime_type, "G729");
}

TEST_F(SdpTest, WrittenDescriptionReadsBackEqual)
{
    MdPtr md(local_audio());
    md->streams[0].ptime = 30;
    md->streams[0].dir = SAL_STREAM_RECVONLY;
    // A stream without its own c= line reads back with an empty address, so the original has to be
    // empty there too for the two to compare equal.
    md->streams[0].addr[0] = '\0'; // the session address serves the stream
    MdPtr back(parse(to_text(md.get())));
    ASSERT_TRUE(back);
    EXPECT_TRUE(sal_media_description_equals(md.get(), back.get()));
    // Guards the check above: a comparison that returned true for everything would fail here.
    back->streams[0].port = 1;
    EXPECT_FALSE(sal_media_description_equals(md.get(), back.get()));
}

TEST_F(SdpTest, DirectionHelpersFollowOldStyleHold)
{
    MdPtr md(local_audio("0.0.0.0"));
    EXPECT_TRUE(sal_media_description_has_dir(md.get(), SAL_STREAM_SENDRECV));
    EXPECT_FALSE(sal_media_description_has_dir(md.get(), SAL_STREAM_SENDONLY));
    EXPECT_FALSE(sal_media_description_has_dir(md.get(), SAL_STREAM_RECVONLY));
    EXPECT_FALSE(sal_media_description_has_dir(md.get(), SAL_STREAM_INACTIVE));
    MdPtr r(local_audio());
    sal_media_description_set_dir(r.get(), SAL_STREAM_RECVONLY);
    EXPECT_TRUE(sal_media_description_has_dir(r.get(), SAL_STREAM_RECVONLY));
    EXPECT_FALSE(sal_media_description_has_dir(r.get(), SAL_STREAM_INACTIVE));
    sal_media_description_set_dir(r.get(), SAL_STREAM_SENDONLY);
    EXPECT_TRUE(sal_media_description_has_dir(r.get(), SAL_STREAM_SENDONLY));
    sal_media_description_set_dir(r.get(), SAL_STREAM_INACTIVE);
    EXPECT_TRUE(sal_media_description_has_dir(r.get(), SAL_STREAM_INACTIVE));
    // Emptiness depends on the port, not on the direction: an inactive stream still counts until
    // its port is 0.
    EXPECT_FALSE(sal_media_description_empty(r.get()));
    r->streams[0].port = 0;
    EXPECT_TRUE(sal_media_description_empty(r.get()));
    // The lookup goes by profile and type, so it finds the stream even with port 0. It returns a
    // pointer into the description, valid no longer than the description itself.
    EXPECT_EQ(sal_media_description_find_stream(r.get(), SAL_PROTO_RTP_AVP, SAL_AUDIO), &r->streams[0]);
    EXPECT_EQ(sal_media_description_find_stream(r.get(), SAL_PROTO_RTP_SAVP, SAL_AUDIO), nullptr);
}

// ---- offer/answer ----

MdPtr offer(const std::vector<std::string> &media)
{
    std::vector<std::string> all = {"v=0", "o=- 1 1 IN IP4 10.0.0.1", "s=-", "c=IN IP4 10.0.0.1", "t=0 0"};
    all.insert(all.end(), media.begin(), media.end());
    return MdPtr(parse(lines(all)));
}

TEST_F(SdpTest, AnswersAnOfferWithOneMatchingCodec)
{
    MdPtr local(local_audio());
    // The peer calls payload 18 "G729A"; it must still match the local G729, and the answer
    // carries the local name.
    MdPtr remote(offer(
        {"m=audio 4000 RTP/AVP 18 101", "a=rtpmap:18 G729A/8000", "a=rtpmap:101 telephone-event/8000"}));
    MdPtr result(sal_media_description_new());
    offer_answer_initiate_incoming(local.get(), remote.get(), result.get(), true);
    ASSERT_EQ(result->nstreams, 1);
    const SalStreamDescription &s = result->streams[0];
    // Port, address, user name and session id come from the local side, because this result is the
    // answer to be sent back.
    EXPECT_EQ(s.port, 15004);
    EXPECT_EQ(s.proto, SAL_PROTO_RTP_AVP);
    EXPECT_STREQ(s.addr, "192.168.0.5");
    ASSERT_EQ(ms_list_size(s.payloads), 2);
    EXPECT_STREQ(payload_at(s, 0)->mime_type, "G729");
    // The mask requires both bits and leaves the other flags out of the comparison.
    EXPECT_EQ(payload_at(s, 0)->flags & 0x60, 0x60);
    EXPECT_STREQ(payload_at(s, 1)->mime_type, "telephone-event");
    EXPECT_STREQ(result->username, "10086");
    EXPECT_EQ(result->session_id, 123u);
}

TEST_F(SdpTest, OneMatchingCodecTakesOnlyTheFirstCodec)
{
    MdPtr local(local_audio());
    // Prepending yields a new list head, which must be stored. The local order becomes ISAC 103,
    // G729 18, telephone-event 101, while the offer has ISAC as 97, so the match cannot rest on
    // the number.
    local->streams[0].payloads = ms_list_prepend(local->streams[0].payloads, make_pt("ISAC", 8000, 103));
    MdPtr remote(offer(
        {"m=audio 4000 RTP/AVP 97 18 101", "a=rtpmap:97 ISAC/8000", "a=rtpmap:101 telephone-event/8000"}));
    MdPtr one(sal_media_description_new()), all(sal_media_description_new());
    offer_answer_initiate_incoming(local.get(), remote.get(), one.get(), true);
    offer_answer_initiate_incoming(local.get(), remote.get(), all.get(), false);
    // telephone-event does not use up the single codec: the restricted answer has ISAC and
    // telephone-event, and the other one adds G729 for three.
    ASSERT_EQ(ms_list_size(one->streams[0].payloads), 2);
    EXPECT_EQ(ua_payload_type_get_number(payload_at(one->streams[0], 0)), 97) << "the offered number is kept";
    EXPECT_STREQ(payload_at(one->streams[0], 1)->mime_type, "telephone-event");
    EXPECT_EQ(ms_list_size(all->streams[0].payloads), 3);
}

TEST_F(SdpTest, DeclinedAnswers)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> media;
    } cases[] = {
        {"only telephone-event in common",
         {"m=audio 4000 RTP/AVP 101 0", "a=rtpmap:101 telephone-event/8000"}},
        {"offered port 0", {"m=audio 0 RTP/AVP 18"}},
        {"no common codec", {"m=audio 4000 RTP/AVP 8", "a=rtpmap:8 PCMA/8000"}},
        {"unknown protocol", {"m=audio 4000 UDP/TLA 18"}},
        {"no local video", {"m=video 4000 RTP/AVP 96", "a=rtpmap:96 H264/90000"}},
    };
    for (const auto &c : cases) {
        MdPtr local(local_audio());
        MdPtr remote(offer(c.media));
        // Makes sure the offer was readable, so that a port of 0 below results from the
        // negotiation.
        ASSERT_TRUE(remote) << c.name;
        MdPtr result(sal_media_description_new());
        offer_answer_initiate_incoming(local.get(), remote.get(), result.get(), true);
        // A declined stream stays in the answer with port 0 instead of being dropped, because
        // offer and answer must have the same number of m-lines.
        ASSERT_EQ(result->nstreams, 1) << c.name;
        EXPECT_EQ(result->streams[0].port, 0) << c.name;
        EXPECT_TRUE(sal_media_description_empty(result.get())) << c.name;
    }
}

// The local stream is secure but the offer is plain RTP/AVP. The answer may not change the profile
// that was offered, so it is accepted as RTP/AVP on the local port.
TEST_F(SdpTest, AnswerFromSecureLocalStreamKeepsTheOfferedProfile)
{
    MdPtr local(local_audio());
    local->streams[0].proto = SAL_PROTO_RTP_SAVP;
    MdPtr remote(offer({"m=audio 4000 RTP/AVP 18"}));
    MdPtr result(sal_media_description_new());
    offer_answer_initiate_incoming(local.get(), remote.get(), result.get(), true);
    EXPECT_EQ(result->streams[0].proto, SAL_PROTO_RTP_AVP);
    EXPECT_EQ(result->streams[0].port, 15004);
}

TEST_F(SdpTest, DirectionTables)
{
    // "answer" is what we reply when "theirs" is an offer; "result" is what we use when "theirs"
    // answers our offer. With sendrecv on our side both mirror the peer, so sendonly gives
    // recvonly. Otherwise "result" is our own direction in the rows here, while "answer" turns
    // inactive when both sides only send or only receive.
    struct Case
    {
        SalStreamDir ours, theirs, answer, result;
    } cases[] = {
        {SAL_STREAM_SENDRECV, SAL_STREAM_SENDONLY, SAL_STREAM_RECVONLY, SAL_STREAM_RECVONLY},
        {SAL_STREAM_SENDRECV, SAL_STREAM_RECVONLY, SAL_STREAM_SENDONLY, SAL_STREAM_SENDONLY},
        {SAL_STREAM_SENDRECV, SAL_STREAM_INACTIVE, SAL_STREAM_INACTIVE, SAL_STREAM_INACTIVE},
        {SAL_STREAM_SENDRECV, SAL_STREAM_SENDRECV, SAL_STREAM_SENDRECV, SAL_STREAM_SENDRECV},
        {SAL_STREAM_SENDONLY, SAL_STREAM_SENDONLY, SAL_STREAM_INACTIVE, SAL_STREAM_SENDONLY},
        {SAL_STREAM_SENDONLY, SAL_STREAM_RECVONLY, SAL_STREAM_SENDONLY, SAL_STREAM_SENDONLY},
        {SAL_STREAM_RECVONLY, SAL_STREAM_SENDRECV, SAL_STREAM_RECVONLY, SAL_STREAM_RECVONLY},
        {SAL_STREAM_RECVONLY, SAL_STREAM_RECVONLY, SAL_STREAM_INACTIVE, SAL_STREAM_RECVONLY},
        {SAL_STREAM_INACTIVE, SAL_STREAM_SENDRECV, SAL_STREAM_INACTIVE, SAL_STREAM_INACTIVE},
    };
    for (const auto &c : cases) {
        MdPtr local(local_audio());
        local->streams[0].dir = c.ours;
        MdPtr remote(offer({"m=audio 4000 RTP/AVP 18"}));
        // Sets the direction on the parsed struct, so the table tests the computation without
        // depending on the reader's direction attributes.
        remote->streams[0].dir = c.theirs;
        MdPtr answer(sal_media_description_new()), result(sal_media_description_new());
        offer_answer_initiate_incoming(local.get(), remote.get(), answer.get(), true);
        offer_answer_initiate_outgoing(local.get(), remote.get(), result.get());
        EXPECT_EQ(answer->streams[0].dir, c.answer) << c.ours << "/" << c.theirs;
        EXPECT_EQ(result->streams[0].dir, c.result) << c.ours << "/" << c.theirs;
    }
}

TEST_F(SdpTest, ReadsTheAnswerToOurOffer)
{
    LogCapture logs;
    MdPtr local(local_audio());
    MdPtr remote(
        offer({"m=audio 4000 RTP/AVP 97", "c=IN IP4 10.0.0.9", "a=rtpmap:97 G729/8000", "a=ptime:20"}));
    MdPtr result(sal_media_description_new());
    offer_answer_initiate_outgoing(local.get(), remote.get(), result.get());
    ASSERT_EQ(result->nstreams, 1);
    const SalStreamDescription &s = result->streams[0];
    EXPECT_EQ(s.port, 4000);
    EXPECT_STREQ(s.addr, "10.0.0.9");
    EXPECT_EQ(s.ptime, 20);
    EXPECT_STREQ(result->addr, "10.0.0.1");
    // The peer answered one payload, yet three result: 97 as the peer numbered it, 18 as we
    // offered it in case media arrives under that number, and 101, which the peer left out.
    ASSERT_EQ(ms_list_size(s.payloads), 3);
    EXPECT_EQ(ua_payload_type_get_number(payload_at(s, 0)), 97);
    EXPECT_EQ(ua_payload_type_get_number(payload_at(s, 1)), 18);
    EXPECT_EQ(payload_at(s, 1)->flags & 0x60, 0x60);
    EXPECT_EQ(ua_payload_type_get_number(payload_at(s, 2)), 101);
    EXPECT_EQ(payload_at(s, 2)->flags & 0x60, 0x20) << "kept for receiving only";
    EXPECT_TRUE(
        logs.contains("For payload type G729, proposed number was 18 but the remote phone answered 97"));
    EXPECT_TRUE(logs.contains("Adding telephone-event/8000 for compatibility, just in case."));

    // With no stream of a matching type, the outgoing side adds no stream at all, whereas an
    // incoming offer would get a declined one with port 0. The 0 in the log is the index of the
    // local stream.
    MdPtr none(offer({"m=video 4000 RTP/AVP 96", "a=rtpmap:96 H264/90000"}));
    MdPtr empty(sal_media_description_new());
    offer_answer_initiate_outgoing(local.get(), none.get(), empty.get());
    EXPECT_EQ(empty->nstreams, 0);
    EXPECT_TRUE(logs.contains("No matching stream for 0"));

    // The type matches here, so a stream is present, but telephone-event alone is no usable codec
    // and the port becomes 0.
    MdPtr dtmf_only(offer({"m=audio 4000 RTP/AVP 101", "a=rtpmap:101 telephone-event/8000"}));
    MdPtr declined(sal_media_description_new());
    offer_answer_initiate_outgoing(local.get(), dtmf_only.get(), declined.get());
    EXPECT_EQ(declined->streams[0].port, 0);
}

TEST_F(SdpTest, CryptoMatching)
{
    MdPtr local(local_audio());
    local->streams[0].proto = SAL_PROTO_RTP_SAVP;
    // The first local suite is the one the peer lacks, so the match has to move on to the second.
    // All tags differ, which shows where each tag in the results comes from.
    local->streams[0].crypto[0] = {5, SAL_SRTP_AES_CM_128_HMAC_SHA1_32, "OURKEY32"};
    local->streams[0].crypto[1] = {6, SAL_SRTP_AES_CM_128_HMAC_SHA1_80, "OURKEY80"};
    MdPtr remote(offer({"m=audio 4000 RTP/SAVP 18", "a=crypto:9 AES_CM_128_HMAC_SHA1_80 inline:THEIRKEY"}));
    MdPtr answer(sal_media_description_new()), result(sal_media_description_new());
    offer_answer_initiate_incoming(local.get(), remote.get(), answer.get(), true);
    // An answer repeats the offer's tag 9 to name the chosen suite but carries our key for it;
    // crypto_local_tag remembers that this key is our entry 6.
    EXPECT_EQ(answer->streams[0].crypto[0].tag, 9);
    EXPECT_STREQ(answer->streams[0].crypto[0].master_key, "OURKEY80");
    EXPECT_EQ(answer->streams[0].crypto_local_tag, 6);
    offer_answer_initiate_outgoing(local.get(), remote.get(), result.get());
    // For the peer's answer it is the other way round: the tag is that of our entry, 6, and the
    // key is the peer's, needed to decrypt what it sends.
    EXPECT_EQ(result->streams[0].crypto[0].tag, 6);
    EXPECT_STREQ(result->streams[0].crypto[0].master_key, "THEIRKEY");

    MdPtr other(offer({"m=audio 4000 RTP/SAVP 18", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:X"}));
    // Leaves just the SHA1_32 suite on our side against an offer of SHA1_80. The codec still
    // matches, so the port of 0 comes from the missing common suite.
    local->streams[0].crypto[1].algo = SAL_SRTP_NONE;
    MdPtr declined(sal_media_description_new());
    offer_answer_initiate_incoming(local.get(), other.get(), declined.get(), true);
    EXPECT_EQ(declined->streams[0].port, 0);
}

} // namespace

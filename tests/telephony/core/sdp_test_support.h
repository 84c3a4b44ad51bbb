// Building blocks for the SDP and offer/answer tests: payload types, descriptions and SDP texts.
#pragma once

#include <ortp/payloadtype.h>
#include <ortp/rtpprofile.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <cstring>
#include <string>

#include "sal_internal.h"
#include "sal_media.h"
#include "ua_payload_number.h"

namespace sdptest {

inline PayloadType *make_pt(const char *mime, int rate, int number, const char *recv_fmtp = nullptr,
                            int channels = 1)
{
    PayloadType *pt = payload_type_new();
    pt->type = PAYLOAD_AUDIO_PACKETIZED;
    pt->mime_type = ortp_strdup(mime);
    pt->clock_rate = rate;
    pt->channels = channels;
    if (recv_fmtp)
        payload_type_set_recv_fmtp(pt, recv_fmtp);
    ua_payload_type_set_number(pt, number);
    return pt;
}

// The AV profile as the core prepares it: G729 at 18 and ISAC at 103 only.
inline void prepare_av_profile()
{
    rtp_profile_clear_all(&av_profile);
    rtp_profile_set_payload(&av_profile, 18, &payload_type_g729);
    rtp_profile_set_payload(&av_profile, 103, &payload_type_isac);
}

inline SalMediaDescription *local_audio(const char *addr = "192.168.0.5", int port = 15004)
{
    SalMediaDescription *md = sal_media_description_new();
    snprintf(md->addr, sizeof(md->addr), "%s", addr);
    snprintf(md->username, sizeof(md->username), "10086");
    md->session_id = md->session_ver = 123;
    md->nstreams = 1;
    SalStreamDescription &s = md->streams[0];
    s.proto = SAL_PROTO_RTP_AVP;
    s.type = SAL_AUDIO;
    snprintf(s.addr, sizeof(s.addr), "%s", addr);
    s.port = port;
    s.payloads = ms_list_append(s.payloads, make_pt("G729", 8000, 18, "annexb=no"));
    s.payloads = ms_list_append(s.payloads, make_pt("telephone-event", 8000, 101, "0-11"));
    return md;
}

inline std::string to_text(const SalMediaDescription *md)
{
    sdp_message_t *sdp = media_description_to_sdp(md);
    char *text = nullptr;
    sdp_message_to_str(sdp, &text);
    std::string out = text ? text : "";
    osip_free(text);
    sdp_message_free(sdp);
    return out;
}

// Parses SDP text (lines joined with "\r\n") into a fresh description; null when it does not parse.
inline SalMediaDescription *parse(const std::string &text)
{
    sdp_message_t *sdp = nullptr;
    sdp_message_init(&sdp);
    if (sdp_message_parse(sdp, text.c_str()) != 0) {
        sdp_message_free(sdp);
        return nullptr;
    }
    SalMediaDescription *md = sal_media_description_new();
    sdp_to_media_description(sdp, md);
    sdp_message_free(sdp);
    return md;
}

inline const PayloadType *payload_at(const SalStreamDescription &s, int index)
{
    return static_cast<const PayloadType *>(ms_list_nth_data(s.payloads, index));
}

// Reads `body` as the SDP of a received INVITE, the way a call reads its peer's: the message text is parsed
// and its body read by the SIP stack. Null when the message or its SDP does not read.
inline SalMediaDescription *read_from_message(const std::string &body)
{
    static const bool parser_ready = [] {
        parser_init();
        return true;
    }();
    (void)parser_ready;
    std::string text = "INVITE sip:2002@127.0.0.1 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
                       "From: <sip:1001@127.0.0.1>;tag=a\r\nTo: <sip:2002@127.0.0.1>\r\n"
                       "Call-ID: c1@127.0.0.1\r\nCSeq: 20 INVITE\r\nContent-Type: application/sdp\r\n"
                       "Content-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body;
    osip_message_t *msg = nullptr;
    if (osip_message_init(&msg) != 0)
        return nullptr;
    SalMediaDescription *md = nullptr;
    if (osip_message_parse(msg, text.data(), text.size()) == 0)
        md = sal_read_sdp(msg);
    osip_message_free(msg);
    return md;
}

} // namespace sdptest

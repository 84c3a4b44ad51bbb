// Writing a media description as an SDP message.
#include <osipparser2/osip_port.h>
#include <stdio.h>
#include <string.h>

#include "sal_media.h"
#include "ua_log.h"
#include "ua_payload_number.h"

// The sdp_message_* setters keep the pointers they are given and free them with the message, so
// each text goes in as its own heap copy made with osip's allocator. A literal or a pointer into
// the media description must not be passed directly.
static char *dup_text(const char *text)
{
    return osip_strdup(text);
}

static char *dup_int(int value)
{
    // 16 bytes hold the longest 32-bit value, "-2147483648", with its terminator.
    char buf[16];
    snprintf(buf, sizeof(buf), "%i", value);
    return osip_strdup(buf);
}

static const char *addr_type(const char *addr)
{
    return strchr(addr, ':') ? "IP6" : "IP4";
}

// Null means that the suite gets no crypto line; add_crypto_attributes then logs the two suites it
// knows by value.
static const char *crypto_suite_name(int algo)
{
    switch (algo) {
    case SAL_SRTP_AES_CM_128_HMAC_SHA1_80:
        return "AES_CM_128_HMAC_SHA1_80";
    case SAL_SRTP_AES_CM_128_HMAC_SHA1_32:
        return "AES_CM_128_HMAC_SHA1_32";
    default:
        return NULL;
    }
}

static void add_crypto_attributes(sdp_message_t *sdp, int pos, const SalStreamDescription *ss)
{
    // The first SAL_SRTP_NONE entry ends the list, so entries behind a gap are not written. An
    // unsupported suite is only passed over and the loop goes on.
    for (int i = 0; i < SAL_CRYPTO_ALGO_MAX && ss->crypto[i].algo != SAL_SRTP_NONE; i++) {
        const SalSrtpCryptoAlgo *c = &ss->crypto[i];
        const char *name = crypto_suite_name(c->algo);
        if (name) {
            char buf[128];
            snprintf(buf, sizeof(buf), "%d %s inline:%s", c->tag, name, c->master_key);
            sdp_message_a_attribute_add(sdp, pos, dup_text("crypto"), dup_text(buf));
        } else if (c->algo == SAL_SRTP_AES_128_NO_AUTH) {
            ua_warning("Unsupported crypto suite: AES_128_NO_AUTH");
        } else if (c->algo == SAL_SRTP_NO_CIPHER_SHA1_80) {
            ua_warning("Unsupported crypto suite: NO_CIPHER_SHA1_80");
        }
    }
}

// These payload numbers have a fixed meaning in the RTP audio/video profile, so a receiver can do
// without their rtpmap line.
static int is_static_rtpmap_skipped(int number)
{
    return number == 0 || number == 3 || number == 8 || number == 34;
}

static void add_payload(sdp_message_t *sdp, int pos, const PayloadType *pt, int skip_static_rtpmap)
{
    int number = ua_payload_type_get_number(pt);
    char buf[256];
    sdp_message_m_payload_add(sdp, pos, dup_int(number));
    // With skipping on, number 8 appears only in the media line, while a dynamic number such as 97
    // still gets its rtpmap, as nothing else tells the peer what it means.
    if (!(skip_static_rtpmap && is_static_rtpmap_skipped(number))) {
        // SDP takes one channel when the last part is absent: "96 opus/48000/2" for stereo, but "0
        // PCMU/8000" for mono.
        if (pt->channels > 1) {
            snprintf(buf, sizeof(buf), "%i %s/%i/%i", number, pt->mime_type, pt->clock_rate, pt->channels);
        } else {
            snprintf(buf, sizeof(buf), "%i %s/%i", number, pt->mime_type, pt->clock_rate);
        }
        sdp_message_a_attribute_add(sdp, pos, dup_text("rtpmap"), dup_text(buf));
    }
    if (pt->recv_fmtp) {
        snprintf(buf, sizeof(buf), "%i %s", number, pt->recv_fmtp);
        sdp_message_a_attribute_add(sdp, pos, dup_text("fmtp"), dup_text(buf));
    }
}

// Null stands for every other direction: no attribute is written, and SDP then assumes sendrecv.
static const char *dir_attribute(int dir)
{
    switch (dir) {
    case SAL_STREAM_SENDONLY:
        return "sendonly";
    case SAL_STREAM_RECVONLY:
        return "recvonly";
    case SAL_STREAM_INACTIVE:
        return "inactive";
    default:
        return NULL;
    }
}

// pos must be the index that the media line added here receives, since all later calls attach
// their lines to the media at that index.
static void add_stream(sdp_message_t *sdp, int pos, const SalMediaDescription *md,
                       const SalStreamDescription *ss)
{
    const char *media = ss->type == SAL_AUDIO ? "audio" : ss->type == SAL_VIDEO ? "video" : ss->typeother;
    const char *addr = ss->addr;
    int port = ss->port;
    // A first candidate replaces address and port together, so the pair always belongs to one
    // endpoint.
    if (ss->candidates[0].addr[0] != '\0') {
        addr = ss->candidates[0].addr;
        port = ss->candidates[0].port;
    }
    sdp_message_m_media_add(sdp, dup_text(media), dup_int(port), NULL,
                            dup_text(ss->proto == SAL_PROTO_RTP_SAVP ? "RTP/SAVP" : "RTP/AVP"));
    // A stream at the description's own address inherits the session's connection line, including
    // the zero address written there for a send-only description. Only a different address gets
    // its own line.
    if (addr[0] != '\0' && strcmp(addr, md->addr) != 0) {
        sdp_message_c_connection_add(sdp, pos, dup_text("IN"), dup_text(addr_type(addr)), dup_text(addr),
                                     NULL, NULL);
    }
    if (ss->proto == SAL_PROTO_RTP_SAVP)
        add_crypto_attributes(sdp, pos, ss);
    if (ss->bandwidth > 0)
        sdp_message_b_bandwidth_add(sdp, pos, dup_text("AS"), dup_int(ss->bandwidth));
    if (ss->ptime > 0)
        sdp_message_a_attribute_add(sdp, pos, dup_text("ptime"), dup_int(ss->ptime));
    // A media line needs at least one format, so a stream without payloads gets "0" as a filler.
    if (!ss->payloads) {
        sdp_message_m_payload_add(sdp, pos, dup_text("0"));
    } else {
        // Five payloads keep every rtpmap line; from six on the static ones are dropped.
        int skip_static = ms_list_size(ss->payloads) > 5;
        for (const MsList *it = ss->payloads; it; it = it->next) {
            add_payload(sdp, pos, (const PayloadType *)it->data, skip_static);
        }
    }
    const char *dir = dir_attribute(ss->dir);
    if (dir)
        sdp_message_a_attribute_add(sdp, pos, dup_text(dir), NULL);
}

// The caller owns the returned message; null comes back only when osip cannot create one.
sdp_message_t *media_description_to_sdp(const SalMediaDescription *md)
{
    sdp_message_t *sdp = NULL;
    if (sdp_message_init(&sdp) != 0)
        return NULL;
    const char *type = addr_type(md->addr);
    sdp_message_v_version_set(sdp, dup_text("0"));
    sdp_message_o_origin_set(sdp, dup_text(md->username), dup_int((int)md->session_id),
                             dup_int((int)md->session_ver), dup_text("IN"), dup_text(type),
                             dup_text(md->addr));
    sdp_message_s_name_set(sdp, dup_text("Talk"));
    // With a send-only stream the session connection becomes the unspecified address, the older
    // way to signal hold. The origin line above keeps the real address, and the address type stays
    // right because the zero address is picked from the same family.
    const char *conn = md->addr;
    if (sal_media_description_has_dir(md, SAL_STREAM_SENDONLY))
        conn = strchr(md->addr, ':') ? "::0" : "0.0.0.0";
    // Position -1 addresses the session part instead of a media line.
    sdp_message_c_connection_add(sdp, -1, dup_text("IN"), dup_text(type), dup_text(conn), NULL, NULL);
    // Start and stop "0 0" describe a session without time limits.
    sdp_message_t_time_descr_add(sdp, dup_text("0"), dup_text("0"));
    if (md->bandwidth > 0)
        sdp_message_b_bandwidth_add(sdp, -1, dup_text("AS"), dup_int(md->bandwidth));
    // Streams are appended in order without skipping one, which keeps i equal to the media index
    // that add_stream relies on.
    for (int i = 0; i < md->nstreams && i < SAL_MEDIA_DESCRIPTION_MAX_STREAMS; i++) {
        add_stream(sdp, i, md, &md->streams[i]);
    }
    return sdp;
}

// Reading an SDP message into a media description. The peer controls every text here: each copy into a
// fixed field is a bounded cut.
#include <ortp/payloadtype.h>
#include <ortp/rtpprofile.h>
#include <osipparser2/osip_port.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "sal_media.h"
#include "ua_log.h"
#include "ua_payload_number.h"

static void copy_cut(char *dest, size_t size, const char *src)
{
    // A null source, such as a missing SDP line, becomes empty text, because formatting a null
    // with %s is undefined.
    if (!src)
        src = "";
    // Terminates the text even when cutting: "abcdef" into 4 bytes gives "abc".
    snprintf(dest, size, "%s", src);
}

// The value of the first attribute of the media (pos) whose name begins with the given prefix and whose
// value begins with the payload number followed by a non-empty rest; the rest is returned.
static const char *find_payload_attribute(sdp_message_t *sdp, int pos, const char *prefix, int number)
{
    size_t prefix_len = strlen(prefix);
    for (int i = 0;; i++) {
        sdp_attribute_t *attr = sdp_message_attribute_get(sdp, pos, i);
        if (!attr)
            return NULL;
        if (!attr->a_att_field || strncasecmp(attr->a_att_field, prefix, prefix_len) != 0)
            continue;
        if (!attr->a_att_value)
            continue;
        int value = 0, consumed = 0;
        // For "96 opus/48000/2" the value is 96 and consumed is 3, so the rest starts at "opus".
        // sscanf does not count %n in its result, hence the separate test of consumed.
        if (sscanf(attr->a_att_value, "%i %n", &value, &consumed) < 1 || consumed == 0) {
            ua_warning("sdp has a strange a= line (%s) nb=%i", attr->a_att_value, 0);
            continue;
        }
        // The result points into the SDP message and is valid only as long as that is.
        if (value == number && attr->a_att_value[consumed] != '\0')
            return attr->a_att_value + consumed;
    }
}

// "MIME/rate[/channels]" into the payload type.
static int parse_rtpmap(const char *text, PayloadType *pt)
{
    // "opus/48000/2" gives opus, 48000 and 2 channels; "PCMU/8000" gives 1 channel.
    char mime[64];
    int rate = 0, channels = 1;
    // Fails before pt is touched, so read_payload can still fill it from the AV profile.
    const char *slash = strchr(text, '/');
    if (!slash || slash == text)
        return -1;
    size_t len = (size_t)(slash - text);
    // A name longer than 63 characters is cut to leave room for the end mark.
    if (len >= sizeof(mime))
        len = sizeof(mime) - 1;
    memcpy(mime, text, len);
    mime[len] = '\0';
    const char *rate_text = slash + 1;
    rate = atoi(rate_text);
    const char *second = strchr(rate_text, '/');
    if (second)
        channels = atoi(second + 1);
    // A count that is zero, negative or not a number becomes mono.
    if (channels <= 0)
        channels = 1;
    pt->mime_type = ortp_strdup(mime);
    pt->clock_rate = rate;
    pt->channels = channels;
    return 0;
}

// Builds the payload type from the media's rtpmap or, failing that, from the static AV profile.
// Null if neither knows the number. The caller owns the result.
static PayloadType *read_payload(sdp_message_t *sdp, int pos, int number)
{
    PayloadType *pt = payload_type_new();
    pt->type = PAYLOAD_AUDIO_PACKETIZED;
    ua_payload_type_set_number(pt, number);
    // The name is matched by prefix, so "rtpm" finds "rtpmap".
    const char *rtpmap = find_payload_attribute(sdp, pos, "rtpm", number);
    if (!rtpmap || parse_rtpmap(rtpmap, pt) != 0) {
        // The number comes from the peer's text and can be anything, so its range is checked
        // before it is used as an index.
        PayloadType *known = (number >= 0 && number < RTP_PROFILE_MAX_PAYLOADS)
                                 ? rtp_profile_get_payload(&av_profile, number)
                                 : NULL;
        if (!known || !known->mime_type) {
            ua_warning("payload number %i has no rtpmap and is unknown in AV Profile, ignored.", number);
            payload_type_destroy(pt);
            return NULL;
        }
        pt->type = known->type;
        // The profile entry is shared, so its name is duplicated: pt must own what
        // payload_type_destroy will free.
        pt->mime_type = ortp_strdup(known->mime_type);
        pt->clock_rate = known->clock_rate;
        pt->channels = known->channels > 0 ? known->channels : 1;
    }
    const char *fmtp = find_payload_attribute(sdp, pos, "fmtp", number);
    if (fmtp)
        payload_type_set_send_fmtp(pt, fmtp);
    ua_message("Found payload %s/%i fmtp=%s", pt->mime_type, pt->clock_rate,
               pt->send_fmtp ? pt->send_fmtp : "");
    return pt;
}

// The match is exact, including case. SAL_SRTP_NONE makes read_crypto skip the line.
static SalSrtpAlgo suite_from_name(const char *name)
{
    if (strcmp(name, "AES_CM_128_HMAC_SHA1_80") == 0)
        return SAL_SRTP_AES_CM_128_HMAC_SHA1_80;
    if (strcmp(name, "AES_CM_128_HMAC_SHA1_32") == 0)
        return SAL_SRTP_AES_CM_128_HMAC_SHA1_32;
    return SAL_SRTP_NONE;
}

static void read_crypto(sdp_message_t *sdp, int pos, SalStreamDescription *ss)
{
    // Counts the accepted lines and is also the next free slot, so rejected lines leave no gaps
    // and the peer's order is kept.
    int valid = 0;
    for (int i = 0; valid < SAL_CRYPTO_ALGO_MAX; i++) {
        sdp_attribute_t *attr = sdp_message_attribute_get(sdp, pos, i);
        if (!attr)
            break;
        if (!attr->a_att_field || strcasecmp(attr->a_att_field, "crypto") != 0 || !attr->a_att_value)
            continue;
        int tag = 0;
        char suite[257], key[257];
        key[0] = '\0';
        // The width 256 leaves one byte of each 257-byte buffer for the end mark. All three parts
        // must be present for the line to count.
        int nb = sscanf(attr->a_att_value, "%d %256s inline:%256s", &tag, suite, key);
        if (nb != 3) {
            ua_warning("sdp has a strange a= line (%s) nb=%i", attr->a_att_value, nb);
            continue;
        }
        SalSrtpAlgo algo = suite_from_name(suite);
        if (algo == SAL_SRTP_NONE) {
            ua_warning("Failed to parse crypto-algo: '%s'", suite);
            continue;
        }
        ss->crypto[valid].tag = tag;
        ss->crypto[valid].algo = algo;
        // Copies a fixed number of bytes whatever the key's length, so master_key must not grow
        // beyond the key buffer.
        memcpy(ss->crypto[valid].master_key, key, sizeof(ss->crypto[valid].master_key) - 1);
        ss->crypto[valid].master_key[sizeof(ss->crypto[valid].master_key) - 1] = '\0';
        ua_message("Found valid crypto line (tag:%d algo:'%s')", tag, suite);
        valid++;
    }
    ua_message("Found: %d valid crypto lines", valid);
}

static SalStreamDir read_dir(sdp_message_t *sdp, int pos)
{
    // The position is cast to SalStreamDir below, so this order must stay that of the enum.
    static const char *const names[] = {"sendrecv", "sendonly", "recvonly", "inactive"};
    for (int i = 0;; i++) {
        sdp_attribute_t *attr = sdp_message_attribute_get(sdp, pos, i);
        // A stream that states no direction is sendrecv, the default of SDP.
        if (!attr)
            return SAL_STREAM_SENDRECV;
        if (!attr->a_att_field)
            continue;
        for (int d = 0; d < 4; d++) {
            if (strcmp(attr->a_att_field, names[d]) == 0)
                return (SalStreamDir)d;
        }
    }
}

// Position -1 reads the session's own lines. Other bandwidth types are passed over, and 0 means
// that no AS line was found.
static int read_as_bandwidth(sdp_message_t *sdp, int pos)
{
    for (int i = 0;; i++) {
        sdp_bandwidth_t *bw = sdp_message_bandwidth_get(sdp, pos, i);
        if (!bw)
            return 0;
        if (bw->b_bwtype && bw->b_bandwidth && strcasecmp(bw->b_bwtype, "AS") == 0)
            return atoi(bw->b_bandwidth);
    }
}

static void read_stream(sdp_message_t *sdp, int pos, SalStreamDescription *ss)
{
    // Clears whatever was there without freeing it, so the stream must not yet own a payload list.
    // A protocol other than the two below keeps the zero value.
    memset(ss, 0, sizeof(*ss));
    const char *proto = sdp_message_m_proto_get(sdp, pos);
    if (proto && strcasecmp(proto, "RTP/AVP") == 0) {
        ss->proto = SAL_PROTO_RTP_AVP;
    } else if (proto && strcasecmp(proto, "RTP/SAVP") == 0) {
        ss->proto = SAL_PROTO_RTP_SAVP;
    }
    // Empty when the media has no c= line of its own; the session's address is kept in md->addr.
    copy_cut(ss->addr, sizeof(ss->addr), sdp_message_c_addr_get(sdp, pos, 0));
    const char *port = sdp_message_m_port_get(sdp, pos);
    ss->port = port ? atoi(port) : 0;
    for (int i = 0;; i++) {
        sdp_attribute_t *attr = sdp_message_attribute_get(sdp, pos, i);
        if (!attr)
            break;
        if (!attr->a_att_field || strcmp(attr->a_att_field, "ptime") != 0)
            continue;
        int ptime = 0;
        // The first readable ptime wins; an unreadable one is logged and the search goes on.
        if (attr->a_att_value && sscanf(attr->a_att_value, "%i", &ptime) == 1) {
            ss->ptime = ptime;
            break;
        }
        ua_warning("sdp has a strange a=ptime line (%s) ", attr->a_att_value ? attr->a_att_value : "");
    }
    const char *media = sdp_message_m_media_get(sdp, pos);
    if (media && strcmp(media, "audio") == 0) {
        ss->type = SAL_AUDIO;
    } else if (media && strcmp(media, "video") == 0) {
        ss->type = SAL_VIDEO;
    } else {
        ss->type = SAL_OTHER;
        copy_cut(ss->typeother, sizeof(ss->typeother), media);
    }
    ss->bandwidth = read_as_bandwidth(sdp, pos);
    ss->dir = read_dir(sdp, pos);
    for (int i = 0;; i++) {
        const char *number = sdp_message_m_payload_get(sdp, pos, i);
        if (!number)
            break;
        PayloadType *pt = read_payload(sdp, pos, atoi(number));
        // Unknown payloads are left out, the others keep the order of the m= line.
        if (pt)
            ss->payloads = ms_list_append(ss->payloads, pt);
    }
    // Keys are read only for the secure profile; crypto lines under plain RTP/AVP are ignored.
    if (ss->proto == SAL_PROTO_RTP_SAVP)
        read_crypto(sdp, pos, ss);
}

// Reads the session-level values at position -1, then each media in turn. Gives 0 in every case,
// as unreadable parts are skipped or get defaults.
int sdp_to_media_description(sdp_message_t *sdp, SalMediaDescription *md)
{
    copy_cut(md->addr, sizeof(md->addr), sdp_message_c_addr_get(sdp, -1, 0));
    md->bandwidth = read_as_bandwidth(sdp, -1);
    int i = 0;
    // Media beyond the size of the streams array are ignored, so nstreams never exceeds it.
    for (; i < SAL_MEDIA_DESCRIPTION_MAX_STREAMS && !sdp_message_endof_media(sdp, i); i++) {
        read_stream(sdp, i, &md->streams[i]);
    }
    md->nstreams = i;
    return 0;
}

// Offer/answer: the streams and codecs of an answer to an offer, and the result of an offer once answered.
#include <ortp/payloadtype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "sal_media.h"
#include "ua_log.h"
#include "ua_payload_number.h"

// Negotiates the media of a call from two descriptions. For an offer we received, each offered
// stream is paired with a local one by protocol and type, and the result describes our side as the
// answer; for an offer we sent, the result takes address, port and keys from the remote answer.
// Both paths use match_payloads for the codecs, a direction function, and match_crypto for SAVP
// streams. A stream that cannot be used gets port 0. Payload lists in the result are new copies,
// and the result must come in with null payload pointers, because refused streams do not set them.
static int mime_matches(const char *local, const char *remote)
{
    // A missing name matches nothing, so a payload returned by payload_match has a non-null
    // mime_type, which match_payloads relies on when it logs.
    if (!local || !remote)
        return 0;
    if (strcasecmp(local, remote) == 0)
        return 1;
    // The alias works one way: local G729 accepts remote G729A, but local G729A does not accept
    // remote G729.
    return strcasecmp(local, "G729") == 0 && strcasecmp(remote, "G729A") == 0;
}

static int packetization_mode(const char *fmtp)
{
    char value[16];
    if (fmtp && fmtp_get_value(fmtp, "packetization-mode", value, sizeof(value)))
        return atoi(value);
    // An absent parameter counts as mode 0, so a local H264 payload without it still pairs with a
    // remote "packetization-mode=0".
    return 0;
}

// The local payload that matches a remote one: same MIME type (our G729 also takes G729A) and clock rate;
// for H264 only a candidate with the same packetization mode ends the search, else the last one is used.
static PayloadType *payload_match(const MsList *local, const PayloadType *remote)
{
    PayloadType *found = NULL;
    for (const MsList *it = local; it; it = it->next) {
        PayloadType *pt = (PayloadType *)it->data;
        if (!mime_matches(pt->mime_type, remote->mime_type) || pt->clock_rate != remote->clock_rate)
            continue;
        if (strcasecmp(pt->mime_type, "H264") != 0)
            return pt;
        // Kept as a fallback while the search goes on. With local H264 payloads 102 (mode 1) and
        // 103 (mode 0), a remote mode 0 returns 103; a remote without send_fmtp is never compared
        // and also ends on 103, the last candidate.
        found = pt;
        if (pt->recv_fmtp && remote->send_fmtp &&
            packetization_mode(pt->recv_fmtp) == packetization_mode(remote->send_fmtp)) {
            return pt;
        }
    }
    return found;
}

// Works on a clone so that the number, flags and fmtp set later do not change the payload held by
// the local description.
static PayloadType *copy_payload(const PayloadType *pt, int number)
{
    PayloadType *copy = payload_type_clone(pt);
    ua_payload_type_set_number(copy, number);
    return copy;
}

static int list_has_number(const MsList *list, int number)
{
    for (const MsList *it = list; it; it = it->next) {
        if (ua_payload_type_get_number((const PayloadType *)it->data) == number)
            return 1;
    }
    return 0;
}

static int is_telephone_event(const PayloadType *pt)
{
    return pt->mime_type && strcasecmp(pt->mime_type, "telephone-event") == 0;
}

// Walks the remote list, so the result follows the remote's order of codecs. Each match is a copy
// of the local payload carrying the remote's number. reading_response is set when the remote list
// answers our own offer, and then adds payloads we must still be able to receive.
static MsList *match_payloads(const MsList *local, const MsList *remote, int reading_response,
                              int one_matching_codec)
{
    MsList *res = NULL;
    int codec_taken = 0;
    for (const MsList *it = remote; it; it = it->next) {
        const PayloadType *p2 = (const PayloadType *)it->data;
        PayloadType *matched = payload_match(local, p2);
        if (!matched) {
            ua_message("No match for %s/%i", p2->mime_type ? p2->mime_type : "", p2->clock_rate);
            continue;
        }
        // Under the one-codec policy the first matched codec wins and later ones are dropped.
        // Telephone-event is exempt, since it accompanies a codec instead of replacing it.
        if (one_matching_codec && !is_telephone_event(matched)) {
            if (codec_taken)
                continue;
            codec_taken = 1;
        }
        int remote_number = ua_payload_type_get_number(p2);
        int local_number = ua_payload_type_get_number(matched);
        PayloadType *newp = copy_payload(matched, remote_number);
        // What we send must follow the parameters the remote stated; the receive parameters stay
        // those of the local payload.
        if (p2->send_fmtp)
            payload_type_set_send_fmtp(newp, p2->send_fmtp);
        newp->flags |= PAYLOAD_TYPE_FLAG_CAN_RECV | PAYLOAD_TYPE_FLAG_CAN_SEND;
        res = ms_list_append(res, newp);
        if (reading_response && local_number != remote_number) {
            ua_warning("For payload type %s, proposed number was %i but the remote phone answered %i",
                       matched->mime_type, local_number, remote_number);
            // The remote may send with the number we proposed or the one it answered, so both are
            // kept. If we offered 96 and the answer says 97, the list gets 97 and then 96, both
            // able to send and receive.
            PayloadType *again = copy_payload(matched, local_number);
            again->flags |= PAYLOAD_TYPE_FLAG_CAN_RECV | PAYLOAD_TYPE_FLAG_CAN_SEND;
            res = ms_list_append(res, again);
        }
    }
    // Offered payloads missing from the answer are appended as receive-only, in case the remote
    // uses them anyway. The check is by number, so a number already in the list, including one
    // added above, is not entered twice.
    if (reading_response) {
        for (const MsList *it = local; it; it = it->next) {
            const PayloadType *p1 = (const PayloadType *)it->data;
            int number = ua_payload_type_get_number(p1);
            if (list_has_number(res, number))
                continue;
            PayloadType *newp = copy_payload(p1, number);
            newp->flags |= PAYLOAD_TYPE_FLAG_CAN_RECV;
            newp->flags &= ~PAYLOAD_TYPE_FLAG_CAN_SEND;
            res = ms_list_append(res, newp);
            ua_message("Adding %s/%i for compatibility, just in case.", p1->mime_type, p1->clock_rate);
        }
    }
    return res;
}

// Gives our direction from our own wish and the offer, which is stated from the remote's side.
// Local SENDRECV against an offered SENDONLY gives RECVONLY; local SENDONLY against SENDONLY gives
// INACTIVE, as nobody would listen.
static SalStreamDir answer_dir(SalStreamDir local, SalStreamDir offered)
{
    switch (local) {
    case SAL_STREAM_SENDRECV:
        if (offered == SAL_STREAM_SENDONLY)
            return SAL_STREAM_RECVONLY;
        if (offered == SAL_STREAM_RECVONLY)
            return SAL_STREAM_SENDONLY;
        if (offered == SAL_STREAM_INACTIVE)
            return SAL_STREAM_INACTIVE;
        return SAL_STREAM_SENDRECV;
    case SAL_STREAM_SENDONLY:
        return (offered == SAL_STREAM_RECVONLY || offered == SAL_STREAM_SENDRECV) ? SAL_STREAM_SENDONLY
                                                                                  : SAL_STREAM_INACTIVE;
    case SAL_STREAM_RECVONLY:
        return (offered == SAL_STREAM_SENDONLY || offered == SAL_STREAM_SENDRECV) ? SAL_STREAM_RECVONLY
                                                                                  : SAL_STREAM_INACTIVE;
    default:
        return SAL_STREAM_INACTIVE;
    }
}

// The answer is seen from the remote's side, so its RECVONLY means we may only send. A local
// direction that is already one-way stays as it was unless the answer is INACTIVE.
static SalStreamDir result_dir(SalStreamDir local, SalStreamDir answered)
{
    if (answered == SAL_STREAM_INACTIVE)
        return SAL_STREAM_INACTIVE;
    if (local == SAL_STREAM_SENDRECV) {
        if (answered == SAL_STREAM_RECVONLY)
            return SAL_STREAM_SENDONLY;
        if (answered == SAL_STREAM_SENDONLY)
            return SAL_STREAM_RECVONLY;
    }
    return local;
}

// Chooses the suites common to both sides; false when there is none.
static int match_crypto(const SalStreamDescription *local, const SalStreamDescription *remote,
                        SalStreamDescription *result, int answering)
{
    memset(result->crypto, 0, sizeof(result->crypto));
    int n = 0;
    for (int i = 0; i < SAL_CRYPTO_ALGO_MAX && remote->crypto[i].algo != SAL_SRTP_NONE; i++) {
        for (int j = 0; j < SAL_CRYPTO_ALGO_MAX && local->crypto[j].algo != SAL_SRTP_NONE; j++) {
            if (local->crypto[j].algo != remote->crypto[i].algo)
                continue;
            SalSrtpCryptoAlgo *r = &result->crypto[n++];
            r->algo = local->crypto[j].algo;
            // The tag has to be the one from the offer in both roles: the remote's when we answer,
            // ours when we read the answer. The key is our own when the result describes us, and
            // the remote's when it describes the remote.
            if (answering) {
                r->tag = remote->crypto[i].tag;
                memcpy(r->master_key, local->crypto[j].master_key, sizeof(r->master_key));
            } else {
                r->tag = local->crypto[j].tag;
                memcpy(r->master_key, remote->crypto[i].master_key, sizeof(r->master_key));
            }
            r->master_key[sizeof(r->master_key) - 1] = '\0';
            result->crypto_local_tag = local->crypto[j].tag;
            // Only the first local entry of the same algorithm is used, so each remote suite adds
            // at most one result and n cannot pass SAL_CRYPTO_ALGO_MAX.
            break;
        }
        if (n == SAL_CRYPTO_ALGO_MAX)
            break;
    }
    return n > 0;
}

static int first_is_telephone_event(const MsList *payloads)
{
    return payloads && is_telephone_event((const PayloadType *)payloads->data);
}

static const SalStreamDescription *find_stream(const SalMediaDescription *md, SalMediaProto proto,
                                               SalStreamType type)
{
    // The count is checked against the array size as well, because nstreams may be larger than the
    // streams stored.
    for (int i = 0; i < md->nstreams && i < SAL_MEDIA_DESCRIPTION_MAX_STREAMS; i++) {
        if (md->streams[i].proto == proto && md->streams[i].type == type)
            return &md->streams[i];
    }
    return NULL;
}

// Fills payloads, protocol, type and direction even for a declined stream; address, candidates,
// port, bandwidth and ptime are copied only when it is accepted.
static void answer_stream(const SalStreamDescription *local, const SalStreamDescription *remote,
                          SalStreamDescription *result, bool one_matching_codec)
{
    result->payloads = match_payloads(local->payloads, remote->payloads, 0, one_matching_codec);
    result->proto = remote->proto;
    result->type = local->type;
    memcpy(result->typeother, local->typeother, sizeof(result->typeother));
    result->dir = answer_dir(local->dir, remote->dir);
    if (!result->payloads || first_is_telephone_event(result->payloads) || remote->port == 0) {
        result->port = 0;
    } else {
        memcpy(result->addr, local->addr, sizeof(result->addr));
        memcpy(result->candidates, local->candidates, sizeof(result->candidates));
        result->port = local->port;
        result->bandwidth = local->bandwidth;
        result->ptime = local->ptime;
    }
    // Runs last so that a lack of common suites overrides the port set above. The protocol tested
    // is the offered one, so a plain AVP offer served by a local SAVP stream needs no suite.
    if (result->proto == SAL_PROTO_RTP_SAVP && !match_crypto(local, remote, result, 1))
        result->port = 0;
}

int offer_answer_initiate_incoming(const SalMediaDescription *local, const SalMediaDescription *remote,
                                   SalMediaDescription *result, bool one_matching_codec)
{
    int n = remote->nstreams;
    if (n > SAL_MEDIA_DESCRIPTION_MAX_STREAMS)
        n = SAL_MEDIA_DESCRIPTION_MAX_STREAMS;
    if (n < 0)
        n = 0;
    // Each offered stream gets a result at the same index, declined ones included, because an SDP
    // answer must keep the number and order of the offer's media lines.
    for (int i = 0; i < n; i++) {
        const SalStreamDescription *rs = &remote->streams[i];
        SalStreamDescription *res = &result->streams[i];
        const SalStreamDescription *ls = NULL;
        if (rs->proto == SAL_PROTO_UNKNOWN) {
            ua_warning("Unknown protocol for mline %i, declining", i);
        } else {
            ls = find_stream(local, rs->proto, rs->type);
            // A local stream set up for SAVP may serve a plain AVP offer. The reverse does not
            // hold: a SAVP offer with only a local AVP stream is declined.
            if (!ls && rs->proto == SAL_PROTO_RTP_AVP)
                ls = find_stream(local, SAL_PROTO_RTP_SAVP, rs->type);
        }
        if (ls) {
            answer_stream(ls, rs, res, one_matching_codec);
        } else {
            res->dir = SAL_STREAM_INACTIVE;
            res->port = 0;
            res->type = rs->type;
            res->proto = rs->proto;
            memcpy(res->typeother, rs->typeother, sizeof(res->typeother));
        }
    }
    result->nstreams = n;
    memcpy(result->username, local->username, sizeof(result->username));
    memcpy(result->addr, local->addr, sizeof(result->addr));
    result->bandwidth = local->bandwidth;
    result->session_ver = local->session_ver;
    result->session_id = local->session_id;
    return 0;
}

int offer_answer_initiate_outgoing(const SalMediaDescription *local, const SalMediaDescription *remote,
                                   SalMediaDescription *result)
{
    // Counts the results separately from the local index: a local stream without a counterpart is
    // skipped, so later results move down.
    int j = 0;
    for (int i = 0; i < local->nstreams && i < SAL_MEDIA_DESCRIPTION_MAX_STREAMS; i++) {
        const SalStreamDescription *ls = &local->streams[i];
        ua_message("Processing for stream %i", i);
        const SalStreamDescription *rs = find_stream(remote, ls->proto, ls->type);
        if (!rs) {
            ua_warning("No matching stream for %i", i);
            continue;
        }
        SalStreamDescription *res = &result->streams[j++];
        // With a refused stream the payloads stay null, which leads to port 0 below.
        if (rs->port != 0)
            res->payloads = match_payloads(ls->payloads, rs->payloads, 1, 0);
        res->proto = rs->proto;
        res->type = ls->type;
        memcpy(res->typeother, ls->typeother, sizeof(res->typeother));
        res->dir = result_dir(ls->dir, rs->dir);
        if (!res->payloads || first_is_telephone_event(res->payloads)) {
            res->port = 0;
        } else {
            memcpy(res->addr, rs->addr, sizeof(res->addr));
            res->port = rs->port;
            res->bandwidth = rs->bandwidth;
            res->ptime = rs->ptime;
        }
        if (res->proto == SAL_PROTO_RTP_SAVP && !match_crypto(ls, rs, res, 0))
            res->port = 0;
    }
    result->nstreams = j;
    result->bandwidth = remote->bandwidth;
    memcpy(result->addr, remote->addr, sizeof(result->addr));
    return 0;
}

// The SAL's offer/answer step on an op: computes the negotiated media and, when answering an offer, the
// SDP we send back.
#include <cstring>

#include "sal_internal.h"
#include "ua_log.h"

extern "C" void sal_process_offer_answer(Sal *sal, SalOp *op)
{
    ua_message("Doing SDP offer/answer process of type %s", op->sdp_offering ? "outgoing" : "incoming");
    sal_media_description_unref(op->result);
    op->result = nullptr;
    if (op->local_media == nullptr || op->remote_media == nullptr)
        return;
    SalMediaDescription *result = sal_media_description_new();
    if (result == nullptr)
        return;
    op->result = result;
    const SalMediaDescription *remote = op->remote_media;
    if (op->sdp_offering) {
        offer_answer_initiate_outgoing(op->local_media, remote, result);
        return;
    }
    if (op->sdp_answer != nullptr) {
        sdp_message_free(op->sdp_answer);
        op->sdp_answer = nullptr;
    }
    offer_answer_initiate_incoming(op->local_media, remote, result, sal->one_matching_codec);
    op->sdp_answer = media_description_to_sdp(result);
    // From here on the result describes where our media goes: the remote side.
    memcpy(result->addr, remote->addr, sizeof result->addr);
    result->bandwidth = remote->bandwidth;
    for (int i = 0; i < result->nstreams && i < SAL_MEDIA_DESCRIPTION_MAX_STREAMS; i++) {
        SalStreamDescription &ours = result->streams[i];
        const SalStreamDescription &theirs = remote->streams[i];
        if (ours.port <= 0)
            continue;
        memcpy(ours.addr, theirs.addr, sizeof ours.addr);
        ours.ptime = theirs.ptime;
        ours.bandwidth = theirs.bandwidth;
        ours.port = theirs.port;
        if (ours.proto == SAL_PROTO_RTP_SAVP)
            ours.crypto[0] = theirs.crypto[0];
    }
}

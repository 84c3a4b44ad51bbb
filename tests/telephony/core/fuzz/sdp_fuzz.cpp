// Any bytes as the body of a peer's SDP: read them, answer them as an offer and as an answer to our offer,
// write the results back as SDP.
#include <cstddef>
#include <cstdint>
#include <string>

#include "telephony/core/sdp_test_support.h"
#include "ua_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        ua_log_init();
        sdptest::prepare_av_profile();
        return true;
    }();
    (void)ready;
    // As a call reads its peer's SDP: the body of a received message, read by the SIP stack, with no byte
    // after the body but the message's own terminator.
    SalMediaDescription *remote =
        sdptest::read_from_message(std::string(reinterpret_cast<const char *>(data), size));
    if (!remote)
        return 0;
    SalMediaDescription *local = sdptest::local_audio();
    local->streams[0].proto = (size % 2) ? SAL_PROTO_RTP_SAVP : SAL_PROTO_RTP_AVP;
    local->streams[0].crypto[0] = {1, SAL_SRTP_AES_CM_128_HMAC_SHA1_80, "KEY"};
    for (bool one : {true, false}) {
        SalMediaDescription *answer = sal_media_description_new();
        offer_answer_initiate_incoming(local, remote, answer, one);
        std::string out = sdptest::to_text(answer);
        sal_media_description_unref(answer);
    }
    SalMediaDescription *result = sal_media_description_new();
    offer_answer_initiate_outgoing(local, remote, result);
    std::string out = sdptest::to_text(result) + sdptest::to_text(remote);
    sal_media_description_equals(result, remote);
    sal_media_description_has_dir(remote, SAL_STREAM_SENDONLY);
    sal_media_description_unref(result);
    sal_media_description_unref(local);
    sal_media_description_unref(remote);
    return 0;
}

/*
 * Decides which codecs fit the available bandwidth. The two configured limits are first merged
 * into one, an audio codec's bit rate is turned into its cost on the wire, and the two are
 * compared; video instead takes what audio leaves over. payload_usable_for_bandwidth writes that
 * remainder into the payload type, while payload_fits_call_bandwidth changes nothing.
 */
#include "ua_payload_usability.h"

#include <strings.h>

#include "ua_log.h"

namespace {

const int kVideoBandwidthWithoutLimit = 1500;

bool is_audio(const PayloadType *pt)
{
    return pt->type == PAYLOAD_AUDIO_CONTINUOUS || pt->type == PAYLOAD_AUDIO_PACKETIZED;
}

} // namespace

extern "C" {

int ua_bandwidth_effective_limit(int download_bw, int upload_bw)
{
    if (download_bw > 0 && upload_bw > 0)
        return download_bw < upload_bw ? download_bw : upload_bw;
    if (download_bw > 0)
        return download_bw;
    if (upload_bw > 0)
        return upload_bw;
    return -1;
}

int ua_bandwidth_admits(int limit_kbps, int need_bps)
{
    if (limit_kbps < 0 || need_bps < 0)
        return 1;
    // Widened to 64 bits so that a large limit times 1000 cannot overflow an int.
    return static_cast<long long>(limit_kbps) * 1000 >= need_bps;
}

int ua_payload_bandwidth(const PayloadType *pt, int upload_bw)
{
    int bitrate = pt->normal_bitrate;
    if (pt->mime_type != nullptr && strcasecmp(pt->mime_type, "speex") == 0 && pt->clock_rate == 8000 &&
        (upload_bw < 0 || upload_bw >= 33))
        bitrate = 15000;
    // 50 packets a second, each with 8 (UDP), 12 (RTP) and 20 (IPv4) header bytes. 64000 bit/s
    // gives 160 + 40 = 200 bytes, so 80000 bit/s.
    return (bitrate / 400 + 8 + 12 + 20) * 8 * 50;
}

int payload_usable_for_bandwidth(PayloadType *pt, int download_bw, int upload_bw, int audio_bw)
{
    const int limit = ua_bandwidth_effective_limit(download_bw, upload_bw);
    if (is_audio(pt))
        return ua_bandwidth_admits(limit, ua_payload_bandwidth(pt, upload_bw));
    if (pt->type == PAYLOAD_VIDEO) {
        // With a limit of 512 and 80 for audio, 422 remains and the bit rate becomes 422000; with
        // a limit of 90 nothing remains and the type is refused unchanged.
        const int video_bw = (limit < 0 ? kVideoBandwidthWithoutLimit : limit) - audio_bw - 10;
        if (video_bw > 0) {
            pt->normal_bitrate = video_bw * 1000;
            return 1;
        }
    }
    return 0;
}

int payload_fits_call_bandwidth(const PayloadType *pt, int call_limit, int upload_bw)
{
    if (is_audio(pt))
        return ua_bandwidth_admits(call_limit, ua_payload_bandwidth(pt, upload_bw));
    if (pt->type == PAYLOAD_VIDEO)
        return call_limit != 0;
    return 0;
}

int ua_call_audio_bandwidth(const PayloadType *send_pt, int upload_bw)
{
    const int bw = ua_payload_bandwidth(send_pt, upload_bw) / 1000;
    ua_message("Audio bandwidth for this call is %i", bw);
    return bw;
}

int ua_codec_list_is_enabled(const MsList *codecs, const PayloadType *pt)
{
    for (const MsList *it = codecs; it != nullptr; it = it->next) {
        // Compared by pointer, so an equal copy of a listed codec counts as not in the list.
        if (it->data == pt)
            return (pt->flags & UA_PAYLOAD_TYPE_ENABLED) != 0;
    }
    ua_error("Getting enablement status of codec not in audio or video list of PayloadType !");
    return 0;
}

void ua_payload_type_set_enabled(PayloadType *pt, int enabled)
{
    if (enabled)
        payload_type_set_flag(pt, UA_PAYLOAD_TYPE_ENABLED);
    else
        payload_type_unset_flag(pt, UA_PAYLOAD_TYPE_ENABLED);
}

} // extern "C"

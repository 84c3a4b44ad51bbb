// Bandwidth rules of the SIP core: what a payload type needs on the network, which limits admit it, and
// whether a codec of the codec list is enabled. Limits are in kbit/s (0 or less: none), needs in bit/s.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <ortp/payloadtype.h>

#include "ms_list.h"

#ifdef __cplusplus
extern "C" {
#endif

// The flag of PayloadType::flags that marks a codec of the codec list as enabled.
#define UA_PAYLOAD_TYPE_ENABLED PAYLOAD_TYPE_USER_FLAG_0

// The smaller positive one of the two limits, the other when one is 0 or less; -1 (no limit) when neither
// is positive.
int ua_bandwidth_effective_limit(int download_bw, int upload_bw);
// True when the limit is negative (none) or limit x 1000 >= need.
int ua_bandwidth_admits(int limit_kbps, int need_bps);
// Network bit rate of an audio payload type in 20 ms packets: (B / 400 + 8 + 12 + 20) x 8 x 50, B the
// codec bit rate; speex at 8000 Hz counts as 15000 when the upload limit is negative or at least 33.
int ua_payload_bandwidth(const PayloadType *pt, int upload_bw);

// For the core's limits: audio types when the effective limit admits their need; video types when the
// video bandwidth left (the limit, or 1500 without limit, minus the audio bandwidth minus 10) is above 0,
// which then becomes their bit rate.
int payload_usable_for_bandwidth(PayloadType *pt, int download_bw, int upload_bw, int audio_bw);
// For a call's limit (kbit/s): audio when it admits the need; video when the limit is not 0.
int payload_fits_call_bandwidth(const PayloadType *pt, int call_limit, int upload_bw);
// The audio bandwidth of a call in kbit/s: the need of its send payload type / 1000.
int ua_call_audio_bandwidth(const PayloadType *send_pt, int upload_bw);

// The enabled flag of a payload type of the codec list (a list of PayloadType); false with a warning for
// one not in the list.
int ua_codec_list_is_enabled(const MsList *codecs, const PayloadType *pt);
void ua_payload_type_set_enabled(PayloadType *pt, int enabled);

#ifdef __cplusplus
}
#endif

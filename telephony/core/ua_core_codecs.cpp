// Payload types of the SIP core: the AV profile, the assignment of payload numbers and the codec list.
#include <ortp/payloadtype.h>
#include <ortp/rtpprofile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "ua_core_internal.h"
#include "ua_log.h"
#include "ua_payload_number.h"
#include "ua_payload_usability.h"
#include "voice.h"

// Fills the oRTP AV profile with payload types and derives the ordered list core->codecs from it.
// init_av_profile puts two static types in the profile, ua_core_assign_payload_type adds numbered
// clones, and codecs_config_read then searches the profile, so it has to run after both. The
// clones are owned by core->assigned_payloads, while the profile and core->codecs merely point to
// them.
static const char *const preferred_codec_order[] = {
    "isac", "speex",           "iLBC", "amr",     "g729",     "gsm", "pcmu",
    "pcma", "VP8-DRAFT-0-3-2", "H264", "MP4V-ES", "H263-1998"};

static int codec_rank(const char *name)
{
    // The rank is the index in the table, compared without regard to case: isac gives 0, g729
    // gives 4 and pcmu 6. A null or unlisted name gets 10000, which makes the second pass of
    // codecs_config_read disable it.
    if (!name)
        return 10000;
    for (size_t i = 0; i < sizeof(preferred_codec_order) / sizeof(preferred_codec_order[0]); i++) {
        if (strcasecmp(preferred_codec_order[i], name) == 0)
            return (int)i;
    }
    return 10000;
}

// The built-in payload types of the profile (before their numbers are assigned).
static PayloadType isac_base;
static PayloadType g729_base;

void init_av_profile(void)
{
    isac_base = payload_type_isac;
    isac_base.mime_type = (char *)"ISAC";
    isac_base.clock_rate = 8000;
    isac_base.normal_bitrate = 16000;
    isac_base.recv_fmtp = isac_base.send_fmtp = NULL;
    // user_data carries the payload number itself, not an address, and matches the slot given to
    // rtp_profile_set_payload below.
    isac_base.user_data = (void *)(intptr_t)103;
    g729_base = payload_type_g729;
    g729_base.mime_type = (char *)"G729";
    g729_base.clock_rate = 8000;
    g729_base.normal_bitrate = 8000;
    g729_base.channels = 1;
    g729_base.recv_fmtp = g729_base.send_fmtp = NULL;
    g729_base.user_data = (void *)(intptr_t)18;
    // The profile stores pointers, which is why the two types are static. Clearing comes first, as
    // it would empty the slots filled next.
    rtp_profile_clear_all(&av_profile);
    rtp_profile_set_payload(&av_profile, 103, &isac_base);
    rtp_profile_set_payload(&av_profile, 18, &g729_base);
}

static int number_in_use(const UaCore *core, int number)
{
    for (const MsList *it = core->assigned_payloads; it; it = it->next) {
        if (ua_payload_type_get_number((const PayloadType *)it->data) == number)
            return 1;
    }
    return 0;
}

PayloadType *ua_core_assign_payload_type(UaCore *core, const PayloadType *const_pt, int number,
                                         const char *recv_fmtp)
{
    if (!const_pt)
        return NULL;
    PayloadType *pt = payload_type_clone(const_pt);
    // -1 asks for a free number: the search starts at next_dynamic_payload and steps over the
    // numbers of earlier clones. With the counter at 96 and both 96 and 97 taken, it picks 98 and
    // leaves the counter at 99.
    if (number == -1) {
        for (number = core->next_dynamic_payload; number < 127 && number_in_use(core, number); number++) {
        }
        core->next_dynamic_payload = number + 1;
    }
    ua_payload_type_set_number(pt, number);
    if (recv_fmtp)
        payload_type_set_recv_fmtp(pt, recv_fmtp);
    rtp_profile_set_payload(&av_profile, number, pt);
    core->assigned_payloads = ms_list_append(core->assigned_payloads, pt);
    return pt;
}

int ua_core_codec_supported(const char *name)
{
    if (voice_get_state() == VOICE_STATE_NONE)
        return 1;
    return voice_codec_supported(name, 0) == 1;
}

static PayloadType *find_payload_in_profile(const char *mime, int rate, const char *fmtp)
{
    for (int i = 0; i < RTP_PROFILE_MAX_PAYLOADS; i++) {
        PayloadType *pt = rtp_profile_get_payload(&av_profile, i);
        if (!pt || !pt->mime_type || strcasecmp(pt->mime_type, mime) != 0)
            continue;
        // A rate of 0 or less accepts any clock rate, and an fmtp is compared only when both the
        // caller and the entry have one. The lowest matching slot wins.
        if (rate > 0 && pt->clock_rate != rate)
            continue;
        if (fmtp && fmtp[0] != '\0' && pt->recv_fmtp && strcmp(pt->recv_fmtp, fmtp) != 0)
            continue;
        return pt;
    }
    return NULL;
}

static int codec_compare(const void *a, const void *b)
{
    return codec_rank(((const PayloadType *)a)->mime_type) - codec_rank(((const PayloadType *)b)->mime_type);
}

void codecs_config_read(UaCore *core)
{
    ConfigStore *cfg = core->config;
    MsList *list = NULL;
    for (int i = 0;; i++) {
        char section[32];
        snprintf(section, sizeof(section), "audio_codec_%i", i);
        const char *mime = config_get_string(cfg, section, "mime", NULL);
        // Sections must be numbered without gaps: the first one without a mime ends the reading.
        if (!mime || mime[0] == '\0')
            break;
        int rate = config_get_int(cfg, section, "rate", 8000);
        const char *fmtp = config_get_string(cfg, section, "recv_fmtp", NULL);
        int enabled = config_get_int(cfg, section, "enabled", 1);
        PayloadType *pt = find_payload_in_profile(mime, rate, fmtp);
        if (!pt)
            continue;
        if (!ua_core_codec_supported(pt->mime_type)) {
            ua_warning("Codec %s/%i read from conf is not supported by the voice engine, ignored.", mime,
                       rate);
            continue;
        }
        ua_payload_type_set_enabled(pt, enabled);
        if (!ms_list_find(list, pt))
            list = ms_list_append(list, pt);
    }
    for (int i = 0; i < 127; i++) {
        PayloadType *pt = rtp_profile_get_payload(&av_profile, i);
        if (!pt || (pt->type != PAYLOAD_AUDIO_CONTINUOUS && pt->type != PAYLOAD_AUDIO_PACKETIZED))
            continue;
        if (ms_list_find(list, pt) || !ua_core_codec_supported(pt->mime_type))
            continue;
        // Payload types that no section named are added by rank and enabled if the table lists
        // them. With an empty store the whole list comes from this pass.
        ua_payload_type_set_enabled(pt, codec_rank(pt->mime_type) < 10000);
        list = ms_list_insert_sorted(list, pt, codec_compare);
    }
    core->codecs = list;
}

void free_payload_types(UaCore *core)
{
    // The profile is emptied first, as its slots point to the clones destroyed below. core->codecs
    // points to them as well, so codecs_config_uninit, which reads them, has to run before this.
    rtp_profile_clear_all(&av_profile);
    for (MsList *it = core->assigned_payloads; it; it = it->next)
        payload_type_destroy((PayloadType *)it->data);
    core->assigned_payloads = ms_list_free(core->assigned_payloads);
}

// A call's media: the local description it offers, and the start and stop of the voice media through the
// voice function interface (the media of a call start once, at the first negotiated description).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ortp/payloadtype.h>
#include <ortp/rtpprofile.h>

#include "sipstack/sip_stack.h"
#include "ua_core_internal.h"
#include "ua_log.h"
#include "ua_payload_number.h"
#include "ua_payload_usability.h"
#include "voice.h"

// Builds the description a call offers and turns the negotiated one into running sound. Codecs are
// filtered from the core's list and cloned with their numbers into the local description. When an
// answer arrives, ua_call_update_remote_media stores it and starts the streams, which pick the
// audio stream, fill an RTP profile and choose the payload to send. The voice functions take no
// call, so the sound is one session shared by all calls, and a start while it runs changes
// nothing. Clones keep edits to one description or profile from reaching another.
static PayloadType *clone_with_number(const PayloadType *pt)
{
    PayloadType *copy = payload_type_clone(pt);
    ua_payload_type_set_number(copy, ua_payload_type_get_number(pt));
    return copy;
}

// Keeps the order of the core's codec list, which matters later because the first sendable payload
// of a negotiated list is used. The entries are clones that belong to the new description.
static MsList *make_codec_list(UaCore *core, const CallParams *params)
{
    MsList *list = NULL;
    for (const MsList *it = core->codecs; it; it = it->next) {
        PayloadType *pt = (PayloadType *)it->data;
        if (!(pt->flags & UA_PAYLOAD_TYPE_ENABLED))
            continue;
        // The per-call limit applies when audio_bw is above 0; the core's own bandwidth limits are
        // tested below in any case.
        if (params->audio_bw > 0 && !payload_fits_call_bandwidth(pt, params->audio_bw, core->upload_bw)) {
            ua_message("Codec %s/%i eliminated because of audio bandwidth constraint.", pt->mime_type,
                       pt->clock_rate);
            continue;
        }
        if (!payload_usable_for_bandwidth(pt, core->download_bw, core->upload_bw, 0))
            continue;
        list = ms_list_append(list, clone_with_number(pt));
    }
    // The DTMF payload skips the bandwidth tests, so the list may hold it alone if no codec
    // passed.
    PayloadType *dtmf = rtp_profile_get_payload(&av_profile, 101);
    if (dtmf)
        list = ms_list_append(list, clone_with_number(dtmf));
    return list;
}

// Reads the call's log, localip, audio_port and params, so all of these must be set first.
void ua_call_make_local_media_description(UaCore *core, UaCall *call, unsigned int session_id,
                                          unsigned int session_ver)
{
    SalMediaDescription *md = sal_media_description_new();
    const char *identity = ua_core_find_best_identity(core, ua_call_get_remote_address(call), NULL);
    UaAddress *addr = identity ? ua_address_new(identity) : NULL;
    md->session_id = session_id;
    md->session_ver = session_ver;
    md->nstreams = 1;
    snprintf(md->addr, sizeof(md->addr), "%s", call->localip);
    const char *user = addr ? ua_address_get_username(addr) : NULL;
    // An identity that is absent or cannot be parsed gives an empty user name, and the description
    // is still built.
    snprintf(md->username, sizeof(md->username), "%s", user ? user : "");
    md->bandwidth = core->download_bw;
    SalStreamDescription *s = &md->streams[0];
    snprintf(s->addr, sizeof(s->addr), "%s", call->localip);
    s->port = call->audio_port;
    // Only SRTP asks for the secure profile; a ZRTP call is offered as RTP/AVP.
    s->proto =
        call->params.media_encryption == UA_MEDIA_ENCRYPTION_SRTP ? SAL_PROTO_RTP_SAVP : SAL_PROTO_RTP_AVP;
    s->type = SAL_AUDIO;
    s->ptime = core->download_ptime > 0 ? core->download_ptime : 0;
    s->payloads = make_codec_list(core, &call->params);
    if (addr)
        ua_address_destroy(addr);
    // The old description is dropped once the new one is complete.
    if (call->localdesc)
        sal_media_description_unref(call->localdesc);
    call->localdesc = md;
}

void ua_call_update_local_media_description(UaCore *core, UaCall *call)
{
    // A call created with id 291 and version 291 goes to 292 and then 293, with the id unchanged.
    // The higher version tells the far end that the session was modified.
    unsigned int id = call->localdesc ? call->localdesc->session_id : (unsigned int)(rand() & 0xFFF);
    unsigned int ver = call->localdesc ? call->localdesc->session_ver + 1 : id;
    ua_call_make_local_media_description(core, call, id, ver);
}

// The one call into the voice media that starts a call's sound (local port, RTCP port and mute are not
// passed on: the voice media use 15004 and the next port).
static void media_start_sound(const char *remote_addr, int remote_port, int payload)
{
    // An answer that follows early media finds the sound running and leaves it with its first
    // address and payload; changing either takes a stop first.
    if (voice_sound_started())
        return;
    SoundStartInfo info;
    // The zeroes also supply the end of the address string, because the memcpy below copies no
    // terminator.
    memset(&info, 0, sizeof(info));
    info.payload = payload;
    // The start record holds at most 31 characters of the address.
    size_t len = strlen(remote_addr);
    if (len > sizeof(info.remote_addr) - 1)
        len = sizeof(info.remote_addr) - 1;
    memcpy(info.remote_addr, remote_addr, len);
    info.remote_port = remote_port;
    voice_start_sound(&info);
}

static void media_stop_sound(void)
{
    voice_stop_sound();
}

// Prefers the secure stream when both profiles are present, and returns NULL when there is no
// audio stream in either.
static SalStreamDescription *find_audio_stream(SalMediaDescription *md)
{
    SalStreamDescription *s = sal_media_description_find_stream(md, SAL_PROTO_RTP_SAVP, SAL_AUDIO);
    if (!s)
        s = sal_media_description_find_stream(md, SAL_PROTO_RTP_AVP, SAL_AUDIO);
    return s;
}

// The mute flag and upload bandwidth are recorded even when there is no description to start from.
void ua_call_start_media_streams(UaCall *call, int all_inputs_muted)
{
    UaCore *core = call->core;
    SalMediaDescription *md = call->resultdesc;
    call->all_muted = (unsigned char)(all_inputs_muted != 0);
    call->upload_bw_at_start = core->upload_bw;
    if (!md)
        return;
    SalStreamDescription *s = find_audio_stream(md);
    // Port 0 is how SDP marks a refused stream, so neither that nor an inactive one starts sound.
    if (!s || s->dir == SAL_STREAM_INACTIVE || s->port == 0)
        return;

    // The profile is rebuilt from each negotiated description, so the previous one goes first.
    if (call->audio_profile)
        rtp_profile_destroy(call->audio_profile);
    call->audio_profile = rtp_profile_new("Call profile");
    call->send_pt = NULL;
    int upload_ptime = config_get_int(core->config, "rtp", "upload_ptime", 0);
    for (MsList *it = s->payloads; it; it = it->next) {
        PayloadType *pt = (PayloadType *)it->data;
        int number = ua_payload_type_get_number(pt);
        // The first payload that can be sent wins, which makes the negotiated order the codec
        // preference.
        if (!call->send_pt && (pt->flags & PAYLOAD_TYPE_FLAG_CAN_SEND))
            call->send_pt = pt;
        // The number is used as an index into the profile and has to stay within its table.
        if (number < 0 || number >= RTP_PROFILE_MAX_PAYLOADS)
            continue;
        // When two payloads share a number, the first keeps the slot.
        if (rtp_profile_get_payload(call->audio_profile, number)) {
            ua_warning("A payload type with number %i already exists in profile !", number);
            continue;
        }
        PayloadType *copy = clone_with_number(pt);
        // A configured upload_ptime beats the negotiated value: 40 against 20 gives "ptime=40",
        // while 0 against 20 gives "ptime=20".
        int ptime = upload_ptime > 0 ? upload_ptime : s->ptime;
        if (ptime > 0) {
            char fmtp[32];
            snprintf(fmtp, sizeof(fmtp), "ptime=%i", ptime);
            // Applied to the clone, so the negotiated description keeps its own parameters.
            payload_type_append_send_fmtp(copy, fmtp);
        }
        rtp_profile_set_payload(call->audio_profile, number, copy);
    }
    // Leaves before any sound starts; the profile built above stays until the next start or stop.
    if (!call->send_pt) {
        ua_warning("No audio stream accepted ?");
        return;
    }
    call->audio_bw = ua_call_audio_bandwidth(call->send_pt, core->upload_bw);
    // An address on the stream overrides the one for the whole session, as in SDP.
    const char *remote = s->addr[0] != '\0' ? s->addr : md->addr;
    media_start_sound(remote, s->port, ua_payload_type_get_number(call->send_pt));
    call->srtp_active = 0;
}

void ua_call_stop_media_streams(UaCall *call)
{
    {
        // The inner block limits the guard to stopping the sound; the profile is destroyed after
        // it has been let go.
        SipStackLockGuard guard;
        media_stop_sound();
    }
    call->media_running = 0;
    if (call->audio_profile) {
        rtp_profile_destroy(call->audio_profile);
        call->audio_profile = NULL;
    }
}

void ua_call_update_remote_media(UaCore *core, UaCall *call, SalMediaDescription *new_md)
{
    (void)core;
    // The new reference is taken before the old one is dropped, so passing the description already
    // stored does not free it.
    if (new_md)
        sal_media_description_ref(new_md);
    if (call->resultdesc)
        sal_media_description_unref(call->resultdesc);
    call->resultdesc = new_md;
    // NULL clears the stored description and starts nothing; sound already running is not stopped
    // here.
    if (!new_md)
        return;
    // Early media count as muted for an incoming call, and for an outgoing one unless its params
    // ask for real early media.
    int muted = call->state == UaCallIncomingEarlyMedia ||
                (call->state == UaCallOutgoingEarlyMedia && !call->params.real_early_media);
    ua_call_start_media_streams(call, muted);
}

// UaCall: one SIP dialog with its media; its 19 states, the transition rule, the call log record and the
// core's call operations (place, start the INVITE, terminate, abort, accept, pause, resume, transfer).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stdint.h>

#include <ortp/payloadtype.h>
#include <ortp/payloadtype.h>
#include <ortp/rtpprofile.h>

#include "sal.h"
#include "ua_address.h"
#include "ua_core.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lays out the call record, its parameters and its log, and declares the operations on them. A
// call is created with one reference, put on the core's list with add_call, and moved on through
// ua_call_set_state until Released drops that reference. The record carries two media
// descriptions, the one offered locally and the one negotiated, and the media functions work from
// these. State values index the name table in ua_call_state_to_string, so a new state needs a name
// at the same position.
typedef enum UaCallState : int
{
    UaCallIdle = 0,
    UaCallIncomingReceived = 1,
    UaCallOutgoingInit = 2,
    UaCallOutgoingProgress = 3,
    UaCallOutgoingRinging = 4,
    UaCallOutgoingEarlyMedia = 5,
    UaCallConnected = 6,
    UaCallStreamsRunning = 7,
    UaCallPausing = 8,
    UaCallPaused = 9,
    UaCallResuming = 10,
    UaCallRefered = 11,
    UaCallError = 12,
    UaCallEnd = 13,
    UaCallPausedByRemote = 14,
    UaCallUpdatedByRemote = 15,
    UaCallIncomingEarlyMedia = 16,
    UaCallUpdated = 17,
    UaCallReleased = 18
} UaCallState;

// The direction decides which log address is the remote one: from for incoming, to for outgoing.
enum
{
    UA_CALL_OUTGOING = 0,
    UA_CALL_INCOMING = 1
};
enum
{
    UA_CALL_SUCCESS = 0,
    UA_CALL_ABORTED = 1,
    UA_CALL_MISSED = 2,
    UA_CALL_DECLINED = 3
};
// Zero means no reason, which is what a freshly allocated call holds.
enum
{
    UA_REASON_NONE = 0,
    UA_REASON_DECLINED = 3,
    UA_REASON_NOT_FOUND = 4
};
// SRTP switches the offered stream to the RTP/SAVP profile; ZRTP is offered as plain RTP/AVP, like
// no encryption.
enum
{
    UA_MEDIA_ENCRYPTION_NONE = 0,
    UA_MEDIA_ENCRYPTION_SRTP = 1,
    UA_MEDIA_ENCRYPTION_ZRTP = 2
};

// Passed by pointer but copied by value into the call, so the caller's struct may live on the
// stack.
typedef struct CallParams
{
    // Not counted here; the new call takes its own reference in UaCall.referer.
    UaCall *referer;
    int audio_bw; // kbit/s, 0 = none
    int media_encryption;
    // When zero, the media of an outgoing call in early media are started with the muted flag set.
    unsigned char real_early_media;
    unsigned char spare;
} CallParams;

// Owns both addresses and refkey, which are released along with it.
typedef struct UaCallLog
{
    int dir;
    char start_date[128];
    UaAddress *from;
    UaAddress *to;
    int status;
    int duration;
    char *refkey;
    float quality;
    int video_enabled;
} UaCallLog;

// Reference counted: change refcnt through ua_call_ref and ua_call_unref. Creation zeroes the
// record, so unset pointers are NULL and flags are 0.
struct UaCall
{
    int magic;
    UaCore *core;
    // Replaced as a whole by each update, so a pointer kept across an update needs its own
    // reference.
    SalMediaDescription *localdesc;
    // NULL until a description has been negotiated; the call holds a reference on it.
    SalMediaDescription *resultdesc;
    int dir;
    UaCall *referer;
    RtpProfile *audio_profile;
    UaCallLog *log;
    // Becomes NULL at Released, even though the record may live on for other holders.
    SalOp *op;
    SalOp *ping_op;
    // Filled before the local description is built, and used again as the fallback host of the
    // contact.
    char localip[64];
    int64_t start_time;
    int64_t media_start_time;
    UaCallState state;
    int transfer_state;
    int reason;
    int refcnt;
    // Zero when no free port was found.
    int audio_port;
    unsigned char media_running;
    // Heap string, freed with the call.
    char *refer_to;
    unsigned char refer_pending;
    CallParams params;
    // Points into the payload list of resultdesc and is not a copy, so it must not be freed on its
    // own.
    PayloadType *send_pt;
    int audio_bw;
    int upload_bw_at_start;
    // Set when the remote description is still to come with the ACK.
    unsigned char expect_media_in_ack;
    unsigned char all_muted;
    unsigned char playing_ringbacktone;
    // Decides whether the log is freed together with the call.
    unsigned char owns_call_log;
    unsigned char muted_by_other_call;
    unsigned char srtp_active;
    unsigned char defer_update;
    unsigned char paused_for_transfer;
};

const char *ua_call_state_to_string(int state);
void default_call_params(UaCore *core, CallParams *params);

UaCall *ua_call_new_outgoing(UaCore *core, UaAddress *from, UaAddress *to, const CallParams *params);
// The call takes over both addresses and op.
UaCall *ua_call_new_incoming(UaCore *core, UaAddress *from, UaAddress *to, SalOp *op);
UaCall *ua_call_ref(UaCall *call);
void ua_call_unref(UaCall *call);
void ua_call_set_state(UaCall *call, UaCallState state, const char *text);
void ua_call_set_transfer_state(UaCall *call, int state);
const UaAddress *ua_call_get_remote_address(const UaCall *call);
// The remote address as text (freed with free()).
char *ua_call_get_remote_address_as_string(const UaCall *call);

void ua_call_make_local_media_description(UaCore *core, UaCall *call, unsigned int session_id,
                                          unsigned int session_ver);
// A new version of the call's local description (same session id, version + 1).
void ua_call_update_local_media_description(UaCore *core, UaCall *call);
void ua_call_start_media_streams(UaCall *call, int all_inputs_muted);
void ua_call_stop_media_streams(UaCall *call);
void ua_call_update_remote_media(UaCore *core, UaCall *call, SalMediaDescription *new_md);

int can_add_call(UaCore *core);
int add_call(UaCore *core, UaCall *call);
// Returns -1 and leaves the list as it was when the call is not on it.
int remove_call(UaCore *core, UaCall *call);

UaCall *ua_core_invite(UaCore *core, const char *destination);
UaCall *ua_core_invite_with_params(UaCore *core, const char *destination, const CallParams *params);
UaCall *ua_core_invite_address_with_params(UaCore *core, const UaAddress *address, const CallParams *params);
int ua_core_start_invite(UaCore *core, UaCall *call, UaProxyConfig *dest_proxy);
int ua_core_terminate_call(UaCore *core, UaCall *call);
int ua_core_terminate_all_calls(UaCore *core);
int ua_core_abort_call(UaCore *core, UaCall *call, const char *text);
int ua_core_accept_call(UaCore *core, UaCall *call);
int ua_core_accept_call_with_params(UaCore *core, UaCall *call, const CallParams *params);
int ua_core_accept_update(UaCore *core, UaCall *call, const CallParams *params);
int ua_core_pause_call(UaCore *core, UaCall *call);
int ua_core_pause_current_call(UaCore *core);
int ua_core_resume_call(UaCore *core, UaCall *call);
int ua_core_start_refered_call(UaCore *core, UaCall *call);

#ifdef __cplusplus
}
#endif

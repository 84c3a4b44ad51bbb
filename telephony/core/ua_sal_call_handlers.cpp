// The core's handlers of the SAL's call events: incoming INVITE, ringing, answer, ACK, re-INVITE, end,
// failure and release. Their status texts and codes are what the SDK turns into events.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "ua_core_internal.h"
#include "ua_log.h"
#include "ua_magic.h"
#include "ua_sal_handlers.h"
#include "ua_status_texts.h"
#include "voice.h"

// The SAL's own user pointer holds the core, so the core can be reached even from an operation
// that has no call.
UaCore *core_of(SalOp *op)
{
    return (UaCore *)sal_get_user_pointer(sal_op_get_sal(op));
}

// The operation's user pointer is checked to be a call before it is used. Null means that the
// operation has no call (any more), and the handlers must test for it.
UaCall *call_of(SalOp *op)
{
    return (UaCall *)is_a_ua_call(sal_op_get_user_pointer(op));
}

static void show(UaCore *core)
{
    if (core->vtable.show)
        core->vtable.show(core);
}

// For operations that have no call yet. Once a call exists it owns the operation, and dropping the
// call releases it.
static void decline_and_release(SalOp *op, SalReason reason, const char *redirect)
{
    sal_call_decline(op, reason, redirect);
    sal_op_release(op);
}

// Two separate tests: a call that is still being set up in either direction blocks a new one
// regardless of the setting, while the setting adds calls in other states whose remote party is
// the same.
static int has_colliding_call(UaCore *core, const UaAddress *from)
{
    int prevent = config_get_int(core->config, "sip", "prevent_colliding_calls", 1);
    for (const MsList *it = core->calls; it; it = it->next) {
        const UaCall *c = (const UaCall *)it->data;
        // Relies on the order of the call states: those between these two are the ones before a
        // call is connected.
        if (c->state >= UaCallIncomingReceived && c->state <= UaCallOutgoingEarlyMedia)
            return 1;
        const UaAddress *remote = ua_call_get_remote_address(c);
        if (prevent && remote && from && ua_address_weak_equal(remote, from))
            return 1;
    }
    return 0;
}

// Filters the call first by presence, then by capacity, then by addresses and collisions, and
// creates a call object only when all of that is passed. Until then a refusal goes through
// decline_and_release; afterwards it goes through the call.
void ua_on_call_received(SalOp *op)
{
    UaCore *core = core_of(op);
    switch (core->presence_status) {
    case SalPresenceBusy:
        decline_and_release(op, SalReasonBusy, NULL);
        return;
    case SalPresenceOffline:
    case SalPresenceDonotdisturb:
        decline_and_release(op, SalReasonTemporarilyUnavailable, NULL);
        return;
    case SalPresenceMoved:
        if (core->alt_contact) {
            decline_and_release(op, SalReasonRedirect, core->alt_contact);
        } else {
            sal_op_release(op);
        }
        return;
    default:
        break;
    }
    if (!can_add_call(core) || voice_get_state() == VOICE_STATE_SOUND_STARTED) {
        decline_and_release(op, SalReasonBusy, NULL);
        return;
    }
    UaAddress *from = sal_op_get_from(op) ? ua_address_new(sal_op_get_from(op)) : NULL;
    UaAddress *to = sal_op_get_to(op) ? ua_address_new(sal_op_get_to(op)) : NULL;
    // A missing or unreadable address is refused as busy too, but the collision warning is logged
    // only when both addresses were there.
    if (!from || !to || has_colliding_call(core, from)) {
        if (from && to) {
            ua_warning(
                "Receiving another call while one is ringing or initiated, refusing this one with busy "
                "message.");
        }
        if (from)
            ua_address_destroy(from);
        if (to)
            ua_address_destroy(to);
        decline_and_release(op, SalReasonBusy, NULL);
        return;
    }
    // From here on the call has the two addresses and the operation, so they are no longer freed
    // here.
    UaCall *call = ua_call_new_incoming(core, from, to, op);
    // Has to come before the final description is asked for, as that is the outcome of matching
    // the local description with the remote one.
    sal_call_set_local_media_description(op, call->localdesc);
    SalMediaDescription *md = sal_call_get_final_media_description(op);
    // Refused only when there is a result and it is empty. Without any result the call goes on.
    if (md && sal_media_description_empty(md)) {
        sal_call_decline(op, SalReasonMedia, NULL);
        ua_call_unref(call); // releases the operation too
        return;
    }
    add_call(core, call);
    char *caller = ua_address_as_string(call->log->from);
    char text[512];
    snprintf(text, sizeof(text), "%s %s%s", caller, UA_STATUS_IS_CONTACTING_YOU,
             sal_op_get_auto_answer_asked(op) ? UA_STATUS_AUTOANSWER_SUFFIX : ".");
    free(caller);
    show(core);
    ua_core_display_status(core, text, 101);
    // The call is already in the list, so a size of 1 means that it is alone. Otherwise the
    // existing current call stays current and this one is muted.
    if (ms_list_size(core->calls) == 1) {
        core->current_call = call;
    } else {
        call->muted_by_other_call = 1;
    }
    ua_call_set_state(call, UaCallIncomingReceived, "Incoming call");
    // Tested again because the call may have been accepted or ended while the state change was
    // being reported; ringing is then no longer wanted.
    if (call->state == UaCallIncomingReceived) {
        int early = config_get_int(core->config, "sip", "incoming_calls_early_media", 0);
        sal_call_notify_ringing(op, early != 0);
        if (early) {
            ua_call_set_state(call, UaCallIncomingEarlyMedia, "Incoming call early media");
            md = sal_call_get_final_media_description(op);
            if (md)
                ua_call_update_remote_media(core, call, md);
        }
    }
    // The caller asks to take over an existing call. If that one is still a call here, the new one
    // is accepted without ringing for an answer, unless the setting forbids it.
    SalOp *replaced = sal_call_get_replaces(op);
    if (replaced && is_a_ua_call(sal_op_get_user_pointer(replaced)) &&
        config_get_int(core->config, "sip", "auto_answer_replacing_calls", 1)) {
        ua_core_accept_call(core, call);
    }
}

// A ringing answer without media only changes the display and the state; one with media starts the
// early audio. Repeated answers are recognised by state or by running media, so they are not
// reported twice.
void ua_on_call_ringing(SalOp *op)
{
    UaCore *core = core_of(op);
    UaCall *call = call_of(op);
    if (!call)
        return;
    SalMediaDescription *md = sal_call_get_final_media_description(op);
    if (!md) {
        if (call->state == UaCallOutgoingRinging)
            return;
        ua_core_display_status(core, UA_STATUS_REMOTE_RINGING, 183);
        ua_call_set_state(call, UaCallOutgoingRinging, "Remote ringing");
    } else if (call->media_running) {
        ua_message("Early media already started.");
    } else {
        show(core);
        if (call->state == UaCallOutgoingEarlyMedia)
            return;
        ua_core_display_status(core, UA_STATUS_EARLY_MEDIA, 180);
        ua_call_set_state(call, UaCallOutgoingEarlyMedia, "Early media");
        ua_call_update_remote_media(core, call, md);
    }
}

// The format must contain exactly one %s, for the remote address. The text is cut at 511
// characters.
static void report_with_remote(UaCore *core, UaCall *call, const char *format, int code)
{
    char *remote = ua_call_get_remote_address_as_string(call);
    char text[512];
    snprintf(text, sizeof(text), format, remote);
    free(remote);
    ua_core_display_status(core, text, code);
}

// True when a stream of the negotiated description carries a codec we may send. The result of our offer
// keeps our own payloads "for compatibility" (receive only) even when the answer shares none of them,
// so a stream with a port is not enough.
static int has_common_codec(const SalMediaDescription *md)
{
    if (!md)
        return 0;
    // Bounded by the array size as well, so a larger nstreams cannot lead past the end of streams.
    for (int i = 0; i < md->nstreams && i < SAL_MEDIA_DESCRIPTION_MAX_STREAMS; i++) {
        const SalStreamDescription *s = &md->streams[i];
        // In SDP a port of 0 marks a stream as refused.
        if (s->port == 0)
            continue;
        for (const MsList *it = s->payloads; it; it = it->next) {
            const PayloadType *pt = (const PayloadType *)it->data;
            // telephone-event carries key tones, not speech, so sharing it alone is no common
            // codec.
            if ((pt->flags & PAYLOAD_TYPE_FLAG_CAN_SEND) && pt->mime_type &&
                strcasecmp(pt->mime_type, "telephone-event") != 0)
                return 1;
        }
    }
    return 0;
}

// The negotiated description is seen from our side: sending only, or nothing in either direction,
// means that we hold the call.
static int is_paused_by_us(const SalMediaDescription *md)
{
    return sal_media_description_has_dir(md, SAL_STREAM_SENDONLY) ||
           sal_media_description_has_dir(md, SAL_STREAM_INACTIVE);
}

// Runs for the answer to a first INVITE and also for answers to later ones that pause, resume or
// change the call. The direction of the negotiated media, together with the state before it,
// decides which of these has happened.
void ua_on_call_accepted(SalOp *op)
{
    UaCore *core = core_of(op);
    UaCall *call = call_of(op);
    if (!call) {
        ua_warning("No call to accept.");
        return;
    }
    if (call->state == UaCallOutgoingProgress || call->state == UaCallOutgoingRinging ||
        call->state == UaCallOutgoingEarlyMedia) {
        ua_call_set_state(call, UaCallConnected, "Connected");
        // This call came from a transfer: the party that asked for it is told of the progress on
        // the operation of its own call.
        if (call->referer)
            sal_call_notify_refer_state(call->referer->op, call->op);
    }
    SalMediaDescription *md = sal_call_get_final_media_description(op);
    if (!has_common_codec(md)) {
        // A connected call without a common codec would run (and be charged) in silence: it ends at once.
        ua_warning("Incompatible SDP offer received in 200Ok, need to abort the call");
        ua_core_abort_call(core, call, "No codec intersection");
        return;
    }
    if (is_paused_by_us(md)) {
        report_with_remote(core, call, UA_STATUS_CALL_PAUSED_WITH, 0);
        ua_call_update_remote_media(core, call, md);
        ua_call_set_state(call, UaCallPaused, "Call paused");
        // A transfer requested earlier waits for this moment, as the new call is started only once
        // this one is on hold.
        if (call->refer_pending)
            ua_core_start_refered_call(core, call);
    } else if (sal_media_description_has_dir(md, SAL_STREAM_RECVONLY)) {
        report_with_remote(core, call, UA_STATUS_CONNECTED_ON_HOLD, 200);
        ua_call_update_remote_media(core, call, md);
        ua_call_set_state(call, UaCallPausedByRemote, "Call paused by remote");
    } else {
        // Running means a change within the call, Resuming the end of our own hold; any other
        // state is treated as a new connection and shown with the remote address.
        if (call->state == UaCallStreamsRunning) {
            ua_call_set_state(call, UaCallUpdated, "Call updated");
        } else if (call->state == UaCallResuming) {
            ua_core_display_status(core, UA_STATUS_CALL_RESUMED, 0);
        } else {
            report_with_remote(core, call, UA_STATUS_CONNECTED_BY, 200);
        }
        ua_call_update_remote_media(core, call, md);
        // Set only in this branch, where media is not on hold. The two hold branches leave the
        // current call as it was.
        core->current_call = call;
        ua_call_set_state(call, UaCallStreamsRunning, "Streams running");
    }
}

void ua_on_call_ack(SalOp *op)
{
    UaCore *core = core_of(op);
    UaCall *call = call_of(op);
    if (!call) {
        ua_warning("No call to be ACK'd");
        return;
    }
    // Without this flag the media was settled earlier and the ACK needs no work.
    // ua_on_call_updating sets it when a re-INVITE brings no description: our answer then carries
    // the offer, and the other side's reply comes with the ACK.
    if (!call->expect_media_in_ack)
        return;
    SalMediaDescription *md = sal_call_get_final_media_description(op);
    if (has_common_codec(md)) {
        // A running call passes through Updated first, so listeners can tell a change from a first
        // connection.
        if (call->state == UaCallStreamsRunning)
            ua_call_set_state(call, UaCallUpdated, "Call updated");
        ua_call_update_remote_media(core, call, md);
        ua_call_set_state(call, UaCallStreamsRunning, "Connected (streams running)");
    } else {
        ua_warning("Incompatible SDP response received in ACK, need to abort the call");
        ua_core_abort_call(core, call, "No codec intersection");
    }
}

// The final description is read after accepting. If there is none, the streams are left as they
// are.
static void accept_and_apply(UaCore *core, UaCall *call, SalOp *op)
{
    sal_call_accept(op);
    SalMediaDescription *md = sal_call_get_final_media_description(op);
    if (md)
        ua_call_update_remote_media(core, call, md);
}

void ua_on_call_updating(SalOp *op)
{
    UaCore *core = core_of(op);
    UaCall *call = call_of(op);
    if (!call)
        return;
    // This is the other side's own description, so its directions are reversed compared with the
    // negotiated one used in is_paused_by_us: send-only or inactive here means that the remote
    // party holds the call.
    SalMediaDescription *rmd = sal_op_get_remote_media_description(op);
    if (!rmd) {
        accept_and_apply(core, call, op);
        call->expect_media_in_ack = 1;
        return;
    }
    if (call->state == UaCallConnected || call->state == UaCallStreamsRunning) {
        if (sal_media_description_has_dir(rmd, SAL_STREAM_SENDONLY) ||
            sal_media_description_has_dir(rmd, SAL_STREAM_INACTIVE)) {
            accept_and_apply(core, call, op);
            ua_core_display_status(core, UA_STATUS_PAUSED_BY_REMOTE, 0);
            ua_call_set_state(call, UaCallPausedByRemote, "Call paused by remote");
        } else {
            ua_core_display_status(core, UA_STATUS_UPDATED_BY_REMOTE, 0);
            // Cleared before the state change and tested after it, so that a listener can set it
            // during the callback to postpone the answer. If nobody does, the update is accepted
            // at once.
            call->defer_update = 0;
            ua_call_set_state(call, UaCallUpdatedByRemote, "Call updated by remote");
            if (!call->defer_update)
                ua_core_accept_update(core, call, NULL);
        }
    } else if (call->state == UaCallPausedByRemote) {
        // Either direction means that the remote party wants to receive from us again, which ends
        // its hold.
        if (sal_media_description_has_dir(rmd, SAL_STREAM_SENDRECV) ||
            sal_media_description_has_dir(rmd, SAL_STREAM_RECVONLY)) {
            accept_and_apply(core, call, op);
            ua_core_display_status(core, UA_STATUS_RESUMED_BY_REMOTE, 0);
            ua_call_set_state(call, UaCallStreamsRunning, "Connected (streams running)");
            ua_call_set_transfer_state(call, 0);
        }
    } else {
        // In other states, such as a call we have paused, the change is accepted without altering
        // the state.
        accept_and_apply(core, call, op);
    }
}

void ua_on_call_terminated(SalOp *op, const char *from)
{
    (void)from;
    UaCore *core = core_of(op);
    UaCall *call = call_of(op);
    if (!call)
        return;
    // A call can be reported as ended more than once. The first report wins, so an error is not
    // overwritten by a normal end.
    if (call->state == UaCallEnd || call->state == UaCallError) {
        ua_warning("call_terminated: ignoring.");
        return;
    }
    ua_message("Current call terminated...");
    // Media is stopped before the state changes, so listeners told of the end find the streams
    // already down.
    ua_call_stop_media_streams(call);
    show(core);
    ua_core_display_status(core, UA_STATUS_CALL_TERMINATED, 200);
    ua_call_set_state(call, UaCallEnd, "Call ended");
}

// Null means that the error has no text of its own, and the caller then decides by the code. An
// empty text is different: it stands for missing details and still counts as a text to be shown.
static const char *failure_text(SalError error, SalReason reason, const char *details)
{
    if (error == SalErrorNoResponse)
        return UA_STATUS_NO_RESPONSE;
    if (error == SalErrorProtocol)
        return details && details[0] ? details : UA_STATUS_PROTOCOL_ERROR;
    if (error != SalErrorFailure)
        return NULL;
    switch (reason) {
    case SalReasonDeclined:
        return UA_STATUS_CALL_DECLINED;
    case SalReasonBusy:
        return UA_STATUS_USER_BUSY;
    case SalReasonRedirect:
        return UA_STATUS_REDIRECTED;
    case SalReasonTemporarilyUnavailable:
        return UA_STATUS_TEMPORARILY_UNAVAILABLE;
    case SalReasonNotFound:
        return details ? details : "";
    case SalReasonDoNotDisturb:
        return UA_STATUS_DO_NOT_DISTURB;
    case SalReasonMedia:
        return UA_STATUS_INCOMPATIBLE_MEDIA;
    case SalReasonAccountExpired:
        return UA_STATUS_ACCOUNT_EXPIRED;
    case SalReasonBalanceNotEnough:
        return UA_STATUS_BALANCE_NOT_ENOUGH;
    case SalReasonServerUnreachable:
        return UA_STATUS_SERVER_UNREACHABLE;
    case SalReasonAccountFrozen:
        return UA_STATUS_ACCOUNT_FROZEN;
    case SalReasonServerText:
        return details ? details : "";
    case SalReasonProxyAuthRefused:
        return UA_STATUS_PROXY_AUTH_FALSE;
    default:
        return UA_STATUS_CALL_FAILED;
    }
}

// Either retries an encrypted call without encryption or ends the attempt: shows the reason, stops
// the media, resumes the call that asked for a transfer, and sets the final state.
void ua_on_call_failure(SalOp *op, SalError error, SalReason reason, const char *details, int code)
{
    UaCore *core = core_of(op);
    UaCall *call = call_of(op);
    if (!call) {
        ua_warning("Call faillure reported on already cleaned call ?");
        return;
    }
    show(core);
    if (error == SalErrorFailure && reason == SalReasonMedia &&
        call->params.media_encryption == UA_MEDIA_ENCRYPTION_SRTP &&
        !config_get_int(core->config, "sip", "media_encryption_mandatory", 0)) {
        ua_message("Outgoing call failed with SRTP (SAVP) enabled - retrying with AVP");
        ua_call_stop_media_streams(call);
        if (call->state == UaCallOutgoingInit || call->state == UaCallOutgoingProgress) {
            // Switching encryption off also limits the retry to one: a second media failure no
            // longer meets the SRTP condition above and ends the call.
            call->params.media_encryption = UA_MEDIA_ENCRYPTION_NONE;
            // The prepared offer has to change with the setting, in both profile and keys, or the
            // new INVITE would repeat what was just refused.
            for (int i = 0; i < call->localdesc->nstreams; i++) {
                call->localdesc->streams[i].proto = SAL_PROTO_RTP_AVP;
                memset(call->localdesc->streams[i].crypto, 0, sizeof(call->localdesc->streams[i].crypto));
            }
            ua_core_start_invite(core, call, NULL);
        }
        return;
    }
    const char *text = failure_text(error, reason, details);
    // A final answer the SAL cannot classify (400) still ends the attempt: it is reported as a failed
    // call with its own code, so the user interface learns that the call is over.
    if (!text && code > 0)
        text = UA_STATUS_CALL_FAILED;
    // No response means that no answer brought a code, so 408, the SIP code for a request timeout,
    // is reported instead.
    if (text)
        ua_core_display_status(core, text, error == SalErrorNoResponse ? 408 : code);
    ua_call_stop_media_streams(call);
    UaCall *referer = call->referer;
    // The transfer has failed, so the call that was put on hold for it is taken up again. One that
    // is no longer paused is left alone.
    if (referer && referer->paused_for_transfer && referer->state == UaCallPaused) {
        ua_core_resume_call(core, referer);
    }
    // A decline is a normal end and not an error, so it gets the End state; the reason field keeps
    // the difference from a hang-up.
    if (error == SalErrorFailure && reason == SalReasonDeclined) {
        call->reason = UA_REASON_DECLINED;
        ua_call_set_state(call, UaCallEnd, "Call declined.");
    } else if (error == SalErrorFailure && reason == SalReasonNotFound) {
        call->reason = UA_REASON_NOT_FOUND;
        ua_call_set_state(call, UaCallError, "User not found.");
    } else {
        ua_call_set_state(call, UaCallError, text ? text : "Call failed");
    }
}

// The last event of an operation. It is separate from the end of the call, which has set End or
// Error before.
void ua_on_call_released(SalOp *op)
{
    UaCall *call = call_of(op);
    if (!call) {
        ua_warning("call_released() for already destroyed call ?");
        return;
    }
    ua_call_set_state(call, UaCallReleased, "Call released");
}

// An outgoing call can wait in its initial state for this reply before its INVITE is sent. A reply
// that arrives in a later state starts nothing, so a late one cannot send a second INVITE.
void ua_on_ping_reply(SalOp *op)
{
    ua_message("ping reply !");
    UaCall *call = call_of(op);
    if (!call) {
        ua_warning("ping reply without call attached...");
        return;
    }
    if (call->state == UaCallOutgoingInit)
        ua_core_start_invite(core_of(op), call, NULL);
}

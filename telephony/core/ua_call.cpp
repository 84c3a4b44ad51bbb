// The call record: creation, references, the state rule and the call log record.
#include "ua_call.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "ua_core_internal.h"
#include "ua_log.h"
#include "ua_magic.h"

// Builds, counts and retires call records, and holds the one gate through which their state
// changes. Both constructors fill in direction, core and SIP op, then share call_init_common for
// the reference, log and port before the local description is built. ua_call_set_state filters
// transitions, updates the log and reports to the core's callback. End and Error take the call off
// the core's list, while Released drops the creation reference. The name table is indexed by state
// value, so its order must follow the UaCallState enum.
static const char *const state_names[] = {"UaCallIdle",
                                          "UaCallIncomingReceived",
                                          "UaCallOutgoingInit",
                                          "UaCallOutgoingProgress",
                                          "UaCallOutgoingRinging",
                                          "UaCallOutgoingEarlyMedia",
                                          "UaCallConnected",
                                          "UaCallStreamsRunning",
                                          "UaCallPausing",
                                          "UaCallPaused",
                                          "UaCallResuming",
                                          "UaCallRefered",
                                          "UaCallError",
                                          "UaCallEnd",
                                          "UaCallPausedByRemote",
                                          "UaCallUpdatedByRemote",
                                          "UaCallIncomingEarlyMedia",
                                          "UaCallUpdated",
                                          "UaCallReleased"};

const char *ua_call_state_to_string(int state)
{
    // The bound comes from the table size: with 19 names, 0 to 18 are valid, and -1 or 19 gives
    // the fallback text.
    if (state < 0 || state >= (int)(sizeof(state_names) / sizeof(state_names[0])))
        return "undefined state";
    return state_names[state];
}

// Zeroing comes first, so an absent or unrecognised media_encryption setting leaves
// UA_MEDIA_ENCRYPTION_NONE, which is 0.
void default_call_params(UaCore *core, CallParams *params)
{
    memset(params, 0, sizeof(*params));
    const char *enc = config_get_string(core->config, "sip", "media_encryption", NULL);
    if (enc && strcmp(enc, "srtp") == 0) {
        params->media_encryption = UA_MEDIA_ENCRYPTION_SRTP;
    } else if (enc && strcmp(enc, "zrtp") == 0) {
        params->media_encryption = UA_MEDIA_ENCRYPTION_ZRTP;
    }
}

// Reads the call's dir and start_time, so both must be set beforehand. The log takes over from and
// to, and ua_call_log_destroy frees them.
static UaCallLog *call_log_new(UaCall *call, UaAddress *from, UaAddress *to)
{
    UaCallLog *log = (UaCallLog *)calloc(1, sizeof(UaCallLog));
    log->dir = call->dir;
    time_t start = (time_t)call->start_time;
    struct tm tm_start;
    // If the local time cannot be computed, start_date stays the empty string that calloc left.
    if (localtime_r(&start, &tm_start))
        strftime(log->start_date, sizeof(log->start_date), "%c", &tm_start);
    log->from = from;
    log->to = to;
    // A call counts as aborted until ua_call_set_state records success or a decline.
    log->status = UA_CALL_ABORTED;
    log->quality = -1;
    return log;
}

void ua_call_log_destroy(UaCallLog *log)
{
    if (!log)
        return;
    if (log->from)
        ua_address_destroy(log->from);
    if (log->to)
        ua_address_destroy(log->to);
    free(log->refkey);
    free(log);
}

// Compares against the calls on the core's list, not against sockets opened elsewhere on the
// system.
static int port_used_by_other_call(UaCore *core, const UaCall *self, int port)
{
    for (const MsList *it = core->calls; it; it = it->next) {
        const UaCall *c = (const UaCall *)it->data;
        if (c != self && c->audio_port == port)
            return 1;
    }
    return 0;
}

// Expects dir and core to be set. The steps that read the port, log or params must run after this,
// including the building of the local description.
static void call_init_common(UaCall *call, UaAddress *from, UaAddress *to)
{
    UaCore *core = call->core;
    call->magic = UA_CALL_MAGIC;
    call->refcnt = 1;
    call->state = UaCallIdle;
    call->transfer_state = 0;
    call->start_time = ua_core_now();
    call->log = call_log_new(call, from, to);
    call->owns_call_log = 1;
    ua_core_notify_all_friends(core, SalPresenceOnthephone);
    call->audio_port = 0;
    // Tries 50 ports in steps of two, leaving the odd port above each for RTCP. With a base of
    // 7078 and listed calls on 7078 and 7080, the third try picks 7082.
    for (int offset = 0; offset < 100; offset += 2) {
        int port = core->audio_rtp_port + offset;
        if (!port_used_by_other_call(core, call, port)) {
            call->audio_port = port;
            break;
        }
    }
    // Port 0 means none was found; this is logged and the call is still created.
    if (call->audio_port == 0)
        ua_error("Could not find any free port !");
}

// Takes ownership of from and to, which end up in the call log, and returns the call with one
// reference, not yet on the core's list.
UaCall *ua_call_new_outgoing(UaCore *core, UaAddress *from, UaAddress *to, const CallParams *params)
{
    UaCall *call = (UaCall *)calloc(1, sizeof(UaCall));
    call->dir = UA_CALL_OUTGOING;
    call->core = core;
    call->op = sal_op_new(core->sal);
    sal_op_set_user_pointer(call->op, call);
    get_local_ip_for(core, core->use_ipv6 ? AF_INET6 : AF_INET, NULL, call->localip);
    call_init_common(call, from, to);
    // The params must be in place before the description is built, because the codec filter and
    // the RTP profile are chosen from them.
    call->params = *params;
    // Session id and version start at the same value between 0 and 4095; later updates keep the id
    // and raise the version.
    unsigned int id = (unsigned int)(rand() & 0xFFF);
    ua_call_make_local_media_description(core, call, id, id);
    if (params->referer) {
        sal_call_take_referral(call->op, params->referer->op);
        // The counted reference keeps the transferring call's record alive until this call
        // terminates or is destroyed.
        call->referer = ua_call_ref(params->referer);
    }
    return call;
}

// Takes over op as well as both addresses: op is released with the call, so the caller must not
// release it too.
UaCall *ua_call_new_incoming(UaCore *core, UaAddress *from, UaAddress *to, SalOp *op)
{
    UaCall *call = (UaCall *)calloc(1, sizeof(UaCall));
    call->dir = UA_CALL_INCOMING;
    call->core = core;
    call->op = op;
    sal_op_set_user_pointer(op, call);
    // The ping's op is kept on the call because fix_call_contact can later take a contact address
    // from it.
    if (core->ping_with_options) {
        call->ping_op = sal_op_new(core->sal);
        sal_op_set_user_pointer(call->ping_op, call);
        // The text is taken before ua_address_clean runs, so the ping is sent to the address as it
        // was received.
        char *from_text = ua_address_as_string(from);
        sal_ping(call->ping_op, ua_core_find_best_identity(core, from, NULL), from_text);
        free(from_text);
    }
    ua_address_clean(from);
    get_local_ip_for(core, core->use_ipv6 ? AF_INET6 : AF_INET, NULL, call->localip);
    call_init_common(call, from, to);
    default_call_params(core, &call->params);
    unsigned int id = (unsigned int)(rand() & 0xFFF);
    ua_call_make_local_media_description(core, call, id, id);
    return call;
}

UaCall *ua_call_ref(UaCall *call)
{
    call->refcnt++;
    return call;
}

// Runs when the last reference goes. Fields already released earlier, such as op after Released,
// are NULL by then and are skipped.
static void ua_call_destroy(UaCall *call)
{
    if (call->op)
        sal_op_release(call->op);
    if (call->ping_op)
        sal_op_release(call->ping_op);
    if (call->resultdesc)
        sal_media_description_unref(call->resultdesc);
    if (call->localdesc)
        sal_media_description_unref(call->localdesc);
    free(call->refer_to);
    if (call->owns_call_log)
        ua_call_log_destroy(call->log);
    if (call->audio_profile)
        rtp_profile_destroy(call->audio_profile);
    // This may be the last reference to the referring call, in which case that record is destroyed
    // from here as well.
    if (call->referer)
        ua_call_unref(call->referer);
    call->magic = 0;
    free(call);
}

// The record may be freed here, so the pointer must not be used afterwards unless another
// reference is held.
void ua_call_unref(UaCall *call)
{
    if (--call->refcnt <= 0)
        ua_call_destroy(call);
}

// The far end is the sender of an incoming call and the target of an outgoing one. The result
// belongs to the log and must not be freed.
const UaAddress *ua_call_get_remote_address(const UaCall *call)
{
    if (!call->log)
        return NULL;
    return call->dir == UA_CALL_INCOMING ? call->log->from : call->log->to;
}

char *ua_call_get_remote_address_as_string(const UaCall *call)
{
    const UaAddress *addr = ua_call_get_remote_address(call);
    // The empty text is also heap allocated, so the caller can free the result either way.
    return addr ? ua_address_as_string(addr) : strdup("");
}

// Takes the call out of the core's bookkeeping without dropping the creation reference, so the
// record outlives this step.
void ua_call_set_terminated(UaCall *call)
{
    UaCore *core = call->core;
    if (core->current_call == call) {
        ua_message("Resetting the current call");
        core->current_call = NULL;
    }
    if (remove_call(core, call) != 0)
        ua_error("Could not remove the call from the list !!!");
    // The on-the-phone presence sent at creation is withdrawn when the last listed call goes, not
    // while others remain.
    if (core->calls == NULL)
        ua_core_notify_all_friends(core, core->presence_status);
    if (call->referer) {
        ua_call_unref(call->referer);
        // Clearing the field stops ua_call_destroy from dropping the same reference twice.
        call->referer = NULL;
    }
}

// The call may be freed on return from a change to Released, so a caller that still needs it must
// hold its own reference.
void ua_call_set_state(UaCall *call, UaCallState state, const char *text)
{
    UaCore *core = call->core;
    if (call->state == UaCallReleased || call->state == state)
        return;
    // Ended and failed calls accept one further change, to Released; a late Connected, for
    // example, is logged and dropped.
    if ((call->state == UaCallEnd || call->state == UaCallError) && state != UaCallReleased) {
        ua_warning("Spurious call state change from %s to %s, ignored.", ua_call_state_to_string(call->state),
                   ua_call_state_to_string(state));
        return;
    }
    // Refered is reported to the callback but not stored: a call in StreamsRunning stays there,
    // and a second referral is reported again.
    if (state != UaCallRefered)
        call->state = state;
    if (state == UaCallEnd || state == UaCallError) {
        // The reason has to be set before the change to End or Error, since it is read here.
        if (call->reason == UA_REASON_DECLINED && call->log)
            call->log->status = UA_CALL_DECLINED;
        // Done before the callback, which therefore sees a core whose list and current call no
        // longer include this one.
        ua_call_set_terminated(call);
    }
    if (state == UaCallConnected) {
        if (call->log)
            call->log->status = UA_CALL_SUCCESS;
        call->media_start_time = ua_core_now();
    }
    if (core->vtable.call_state_changed)
        core->vtable.call_state_changed(core, call, state, text);
    if (state == UaCallReleased) {
        // Covers a call that reaches Released without passing through End or Error and is still
        // listed.
        if (ms_list_find(core->calls, call))
            ua_call_set_terminated(call);
        // The op goes now rather than in ua_call_destroy, because other holders may keep the
        // record alive longer.
        if (call->op) {
            sal_op_release(call->op);
            call->op = NULL;
        }
        ua_call_unref(call);
    }
}

void ua_call_set_transfer_state(UaCall *call, int state)
{
    if (call->transfer_state == state)
        return;
    call->transfer_state = state;
    UaCore *core = call->core;
    if (core->vtable.transfer_state_changed)
        core->vtable.transfer_state_changed(core, call, state);
}

// The limit is inclusive: with max_calls at 2, a second call is accepted and a third refused.
int can_add_call(UaCore *core)
{
    if (ms_list_size(core->calls) >= core->max_calls) {
        ua_message("Maximum amount of simultaneous calls reached !");
        return 0;
    }
    return 1;
}

// The list stores the bare pointer without taking a reference, and remove_call likewise drops
// none.
int add_call(UaCore *core, UaCall *call)
{
    if (!can_add_call(core))
        return -1;
    core->calls = ms_list_append(core->calls, call);
    return 0;
}

int remove_call(UaCore *core, UaCall *call)
{
    MsList *it = ms_list_find(core->calls, call);
    if (!it) {
        ua_error("could not find the call into the list\n");
        return -1;
    }
    core->calls = ms_list_remove_link(core->calls, it);
    return 0;
}

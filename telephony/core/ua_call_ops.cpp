// The core's call operations: place a call, start its INVITE, terminate, abort, accept, pause, resume and
// follow a transfer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ua_core_internal.h"
#include "ua_log.h"
#include "ua_magic.h"
#include "ua_status_texts.h"

// Carries out the user's call actions by driving the SIP op, the media and the call state in step.
// An outgoing call goes from text to address to a listed record, and then to an INVITE or to an
// OPTIONS ping. List upkeep and callbacks happen inside ua_call_set_state, so these functions set
// reasons and the current call before calling it. Changes to a running call first make a new local
// description and hand it to the op, then send the request. The proxy choice returns the one known
// for the target, possibly NULL, while the identity falls back to the default proxy and then to
// the primary contact.
UaProxyConfig *choose_proxy_for_call(UaCore *core, const UaAddress *to, const char **identity)
{
    UaProxyConfig *def = core->default_proxy;
    UaProxyConfig *dest = ua_core_lookup_known_proxy(core, to);
    if (dest && dest != def) {
        ua_message("Overriding default proxy setting for this call:");
        ua_message("The used identity will be %s", dest->reg_identity ? dest->reg_identity : "");
    }
    if (identity) {
        if (dest && dest->reg_identity) {
            *identity = dest->reg_identity;
        } else if (def && def->reg_identity) {
            *identity = def->reg_identity;
        } else {
            *identity = ua_core_get_primary_contact(core);
        }
    }
    return dest;
}

UaCall *ua_core_invite(UaCore *core, const char *destination)
{
    CallParams params;
    default_call_params(core, &params);
    return ua_core_invite_with_params(core, destination, &params);
}

// Returns NULL when the text cannot be read as an address. The parsed address is freed here
// because the call works on its own clone.
UaCall *ua_core_invite_with_params(UaCore *core, const char *destination, const CallParams *params)
{
    UaAddress *addr = ua_core_interpret_url(core, destination);
    if (!addr)
        return NULL;
    UaCall *call = ua_core_invite_address_with_params(core, addr, params);
    ua_address_destroy(addr);
    return call;
}

// Returns NULL when the call limit is reached or the INVITE fails. The returned pointer carries no
// extra reference, so a caller that keeps it must take one.
UaCall *ua_core_invite_address_with_params(UaCore *core, const UaAddress *address, const CallParams *params)
{
    // The limit is checked before the running call is put on hold: a refused call must not leave it held.
    if (!can_add_call(core)) {
        ua_core_display_warning(core, "Sorry, we have reached the maximum number of simultaneous calls");
        return NULL;
    }
    // The result of the pause is not checked: the new call goes ahead even when the current one is
    // not in a state that can be paused.
    if (core->current_call) {
        ua_message("Pausing automatically the current call.");
        ua_core_pause_call(core, core->current_call);
    }
    const char *from = NULL;
    UaProxyConfig *dest_proxy = choose_proxy_for_call(core, address, &from);
    UaAddress *parsed_from = from ? ua_address_new(from) : NULL;
    // A placeholder sender stands in when the identity cannot be parsed, so the call log still
    // gets a from address.
    if (!parsed_from)
        parsed_from = ua_address_new("sip:unknown@unknown-host");
    // The call takes ownership of both addresses, hence the clone of the one that belongs to the
    // caller.
    UaCall *call = ua_call_new_outgoing(core, parsed_from, ua_address_clone(address), params);
    if (core->default_proxy && core->default_proxy->reg_route)
        sal_op_set_route(call->op, core->default_proxy->reg_route);
    if (add_call(core, call) != 0) {
        ua_warning("we had a problem in adding the call into the invite ... weird");
        // The call never reached the list, so dropping the creation reference destroys it.
        ua_call_unref(call);
        return NULL;
    }
    core->current_call = call;
    ua_call_set_state(call, UaCallOutgoingInit, "Starting outgoing call");
    // With a known proxy, or with pings turned off, the INVITE goes out at once. Otherwise an
    // OPTIONS ping is sent first and the call is returned still in OutgoingInit, without an INVITE
    // from here.
    if (dest_proxy != NULL || !core->ping_with_options) {
        // State changes inside ua_core_start_invite run the application callback; the extra
        // reference keeps the record valid for the state check that follows.
        ua_call_ref(call);
        ua_core_start_invite(core, call, dest_proxy);
        if (call->state == UaCallError) {
            // The INVITE could not be sent: the SIP layer will never release this call, so it goes now.
            ua_call_set_state(call, UaCallReleased, "Call released");
            // Released dropped the creation reference and this drops the temporary one, so the
            // record is freed unless someone else holds it.
            ua_call_unref(call);
            return NULL;
        }
        ua_call_unref(call);
    } else {
        char *to = ua_address_as_string(address);
        call->ping_op = sal_op_new(core->sal);
        sal_op_set_user_pointer(call->ping_op, call);
        sal_ping(call->ping_op, from, to);
        free(to);
    }
    return call;
}

// Picks the contact address for the op from the first source that has one: NAT address, existing
// contact, ping reply, proxy registration, local address.
void fix_call_contact(UaCore *core, UaCall *call, UaProxyConfig *dest_proxy)
{
    SalOp *op = call->op;
    char buf[256];
    // The configured NAT address wins even over a contact the op already has.
    if (core->firewall_policy == 1 && core->nat_address) {
        const UaAddress *from = call->log ? call->log->from : NULL;
        const char *user = from ? ua_address_get_username(from) : NULL;
        snprintf(buf, sizeof(buf), "sip:%s@%s", user ? user : "", core->nat_address);
        sal_op_set_contact(op, buf);
        return;
    }
    if (sal_op_get_contact(op))
        return;
    if (call->ping_op && sal_op_get_contact(call->ping_op)) {
        ua_message("Contact has been fixed using OPTIONS to %s", sal_op_get_contact(call->ping_op));
        sal_op_set_contact(op, sal_op_get_contact(call->ping_op));
        return;
    }
    // Without a proxy for this destination, the default proxy's contact is used.
    UaProxyConfig *cfg = dest_proxy ? dest_proxy : core->default_proxy;
    if (cfg && cfg->op && sal_op_get_contact(cfg->op)) {
        ua_message("Contact has been fixed using proxy to %s", sal_op_get_contact(cfg->op));
        sal_op_set_contact(op, sal_op_get_contact(cfg->op));
        return;
    }
    UaAddress *ctt = ua_core_get_primary_contact_parsed(core);
    if (!ctt)
        return;
    // The last resort is the primary contact, with its host and port replaced by the call's local
    // address and the first transport port.
    ua_address_set_domain(ctt, call->localip);
    ua_address_set_port_int(ctt, ua_core_get_first_transport_port(core));
    char *text = ua_address_as_string(ctt);
    ua_message("Contact has been fixed using local ip to %s", text);
    sal_op_set_contact(op, text);
    free(text);
    ua_address_destroy(ctt);
}

// A failure is reported through the return value and the Error state. The call is then off the
// list but not released; that is left to the caller.
int ua_core_start_invite(UaCore *core, UaCall *call, UaProxyConfig *dest_proxy)
{
    fix_call_contact(core, call, dest_proxy);
    // With sdp_200_ack set, the description is handed over after sal_call, so the INVITE leaves
    // without an offer and the media are settled in the 200 and ACK.
    if (!core->sdp_200_ack) {
        call->expect_media_in_ack = 0;
        sal_call_set_local_media_description(call->op, call->localdesc);
    }
    // An absent address becomes an allocated empty string, so both texts can be freed the same
    // way.
    char *from = call->log && call->log->from ? ua_address_as_string(call->log->from) : strdup("");
    char *to = call->log && call->log->to ? ua_address_as_string(call->log->to) : strdup("");
    int err = sal_call(call->op, from, to);
    if (core->sdp_200_ack) {
        call->expect_media_in_ack = 1;
        sal_call_set_local_media_description(call->op, call->localdesc);
    }
    char status[512];
    // Must be built before to is freed; a long address is cut to fit the buffer.
    snprintf(status, sizeof(status), "%s %s", UA_STATUS_CONTACTING, to);
    ua_core_display_status(core, status, 0);
    free(from);
    free(to);
    if (err < 0) {
        ua_core_display_status(core, UA_STATUS_COULD_NOT_CALL, 0);
        ua_call_stop_media_streams(call);
        ua_call_set_state(call, UaCallError, "Call failed");
    } else {
        ua_call_set_state(call, UaCallOutgoingProgress, "Outgoing call in progress");
    }
    return err;
}

// A given call is used as it is. NULL stands for the single existing call, so with none or with
// two the result is NULL rather than a guess.
static UaCall *the_one_call(UaCore *core, UaCall *call)
{
    if (call)
        return call;
    if (ms_list_size(core->calls) != 1)
        return NULL;
    return (UaCall *)core->calls->data;
}

void stop_call_and_report(UaCore *core, UaCall *call)
{
    // Hanging up on a call that is still ringing in counts as declining it. This must come before
    // the change to End, which copies the reason into the log and also alters the state tested
    // here.
    if (call->state == UaCallIncomingReceived)
        call->reason = UA_REASON_DECLINED;
    ua_call_stop_media_streams(call);
    ua_core_display_status(core, UA_STATUS_CALL_ENDED, 200);
    ua_call_set_state(call, UaCallEnd, "Call terminated");
}

// Leaves the call in End, not Released, so the record still holds its creation reference
// afterwards.
int ua_core_terminate_call(UaCore *core, UaCall *the_call)
{
    UaCall *call = the_one_call(core, the_call);
    if (!call) {
        ua_warning("No unique call to terminate !");
        return -1;
    }
    sal_call_terminate(call->op);
    stop_call_and_report(core, call);
    return 0;
}

int ua_core_terminate_all_calls(UaCore *core)
{
    MsList *it = core->calls;
    while (it) {
        // Terminating a call removes its list node, so the next one has to be read beforehand.
        MsList *next = it->next;
        ua_core_terminate_call(core, (UaCall *)it->data);
        it = next;
    }
    return 0;
}

// Unlike a normal termination, this ends in Error with the caller's text. It needs an explicit
// call, since NULL is not resolved here.
int ua_core_abort_call(UaCore *core, UaCall *call, const char *text)
{
    sal_call_terminate(call->op);
    ua_call_stop_media_streams(call);
    ua_core_display_status(core, UA_STATUS_CALL_ABORTED, sal_op_get_status_code(call->op));
    ua_call_set_state(call, UaCallError, text);
    return 0;
}

int ua_core_accept_call(UaCore *core, UaCall *call)
{
    // NULL params keep the parameters and local description made when the call was created.
    return ua_core_accept_call_with_params(core, call, NULL);
}

int ua_core_accept_call_with_params(UaCore *core, UaCall *the_call, const CallParams *params)
{
    UaCall *call = the_one_call(core, the_call);
    if (!call) {
        ua_warning("No unique call to accept !");
        return -1;
    }
    if (call->state == UaCallConnected) {
        ua_warning("This call is already connected.");
        return -1;
    }
    // An incoming call can name an existing one it replaces, as in an attended transfer; the old
    // call is ended in favour of this one.
    SalOp *replaced = sal_call_get_replaces(call->op);
    if (replaced) {
        UaCall *rc = (UaCall *)is_a_ua_call(sal_op_get_user_pointer(replaced));
        if (rc) {
            ua_message("Call %p replaces call %p. This last one is going to be terminated automatically.",
                       (void *)call, (void *)rc);
            ua_core_terminate_call(core, rc);
        }
    }
    // Runs after the replaced call has ended. If that was the current call, current_call is
    // already NULL and there is nothing to pause.
    if (core->current_call && core->current_call != call)
        ua_core_pause_call(core, core->current_call);
    UaProxyConfig *dest = choose_proxy_for_call(core, ua_call_get_remote_address(call), NULL);
    fix_call_contact(core, call, dest);
    // New params can change the codecs or encryption, so the description is rebuilt with a higher
    // version and handed over before the answer is sent.
    if (params) {
        call->params = *params;
        ua_call_update_local_media_description(core, call);
        sal_call_set_local_media_description(call->op, call->localdesc);
    }
    sal_call_accept(call->op);
    ua_core_display_status(core, UA_STATUS_CALL_ANSWERED, 0);
    // Set before the state change, so the callback already sees this call as the current one.
    core->current_call = call;
    ua_call_set_state(call, UaCallConnected, "Connected");
    // A final description exists once offer and answer have both been seen, and the media can
    // start. If there is none yet, the far end's description is awaited in the ACK and the call
    // stays Connected.
    SalMediaDescription *md = sal_call_get_final_media_description(call->op);
    if (md) {
        ua_call_update_remote_media(core, call, md);
        ua_call_set_state(call, UaCallStreamsRunning, "Connected (streams running)");
    } else {
        call->expect_media_in_ack = 1;
    }
    return 0;
}

// Answers a change requested by the far end, and is refused in any state but UpdatedByRemote. NULL
// params keep the current ones.
int ua_core_accept_update(UaCore *core, UaCall *call, const CallParams *params)
{
    if (call->state != UaCallUpdatedByRemote) {
        ua_error("ua_core_accept_update(): invalid state %s to call this function.",
                 ua_call_state_to_string(call->state));
        return -1;
    }
    if (params)
        call->params = *params;
    ua_call_update_local_media_description(core, call);
    sal_call_set_local_media_description(call->op, call->localdesc);
    sal_call_accept(call->op);
    SalMediaDescription *md = sal_call_get_final_media_description(call->op);
    // A missing or empty result leaves the stored description and the media alone, yet the call
    // still returns to StreamsRunning.
    if (md && !sal_media_description_empty(md))
        ua_call_update_remote_media(core, call, md);
    ua_call_set_state(call, UaCallStreamsRunning, "Connected (streams running)");
    return 0;
}

int ua_core_pause_call(UaCore *core, UaCall *call)
{
    // PausedByRemote is allowed too, so both ends can hold the call at once.
    if (call->state != UaCallStreamsRunning && call->state != UaCallPausedByRemote) {
        ua_warning("Cannot pause this call, it is not active.");
        return -1;
    }
    ua_call_update_local_media_description(core, call);
    const char *subject;
    // The negotiated direction picks the subject: sendrecv is a normal hold, and recvonly means
    // the far end is already holding. Anything else leaves nothing to pause.
    if (call->resultdesc && sal_media_description_has_dir(call->resultdesc, SAL_STREAM_SENDRECV)) {
        subject = "Call on hold";
    } else if (call->resultdesc && sal_media_description_has_dir(call->resultdesc, SAL_STREAM_RECVONLY)) {
        subject = "Call on hold for me too";
    } else {
        ua_error("No reason to pause this call, it is already paused or inactive.");
        return -1;
    }
    // The update above built a new description, so the direction has to be set after it and before
    // the op receives it.
    sal_media_description_set_dir(call->localdesc, SAL_STREAM_SENDONLY);
    sal_call_set_local_media_description(call->op, call->localdesc);
    // A failed request only warns; the call still moves to Pausing and stops being the current
    // one.
    if (sal_call_update(call->op, subject) != 0)
        ua_core_display_warning(core, "Could not pause the call");
    core->current_call = NULL;
    ua_call_set_state(call, UaCallPausing, "Pausing call");
    ua_core_display_status(core, UA_STATUS_PAUSING, 0);
    return 0;
}

int ua_core_pause_current_call(UaCore *core)
{
    if (core->current_call)
        return ua_core_pause_call(core, core->current_call);
    // Having no current call counts as success.
    return 0;
}

int ua_core_resume_call(UaCore *core, UaCall *call)
{
    if (call->state != UaCallPaused) {
        ua_warning("we cannot resume a call that has not been established and paused before");
        return -1;
    }
    // The current call is put on hold first, so two calls are not active together.
    ua_core_pause_current_call(core);
    ua_call_update_local_media_description(core, call);
    sal_media_description_set_dir(call->localdesc, SAL_STREAM_SENDRECV);
    sal_call_set_local_media_description(call->op, call->localdesc);
    // On failure the call stays Paused and can be resumed again, but a call paused just above
    // remains on hold.
    if (sal_call_update(call->op, "Call resuming") != 0)
        return -1;
    ua_call_set_state(call, UaCallResuming, "Resuming");
    char *remote = ua_call_get_remote_address_as_string(call);
    char status[512];
    snprintf(status, sizeof(status), UA_STATUS_RESUMING_WITH, remote);
    free(remote);
    ua_core_display_status(core, status, 0);
    return 0;
}

// Places the call asked for by a transfer. It returns 0 whether nothing was pending, the new call
// started or it failed.
int ua_core_start_refered_call(UaCore *core, UaCall *call)
{
    if (!call->refer_pending)
        return 0;
    CallParams params;
    default_call_params(core, &params);
    // Passing the old call as referer makes the new one hold a reference to it and tie its op to
    // the referral.
    params.referer = call;
    ua_message("Starting new call to refered address %s", call->refer_to ? call->refer_to : "");
    // Cleared before the invite, whose callbacks could lead back here and place the same call
    // twice.
    call->refer_pending = 0;
    UaCall *newcall = ua_core_invite_with_params(core, call->refer_to, &params);
    // Links the two ops so that the progress of the new call can be reported to the party that
    // asked for the transfer.
    if (newcall)
        sal_call_notify_refer_state(call->op, newcall->op);
    return 0;
}

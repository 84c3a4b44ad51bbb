// Event processing: the dispatch of the stack's events, and the call events (new call, re-INVITE,
// provisional and final answers, ACK, closing, release, failures).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sal_events.h"
#include "sal_internal.h"
#include "sipstack/sip_operations.h"
#include "sipstack/sip_stack.h"
#include "ua_log.h"

namespace {

// Turns events of the SIP stack into changes on the SalOp they belong to and into callbacks to the
// core. sal_process_event switches on the event type; a call handler finds the op with
// sal_find_op, copies ids, remote media and status onto it, then calls the core. A callback may
// release the op, so fields are set before it, and code that needs the op afterwards looks it up
// again. The dispatcher's result stays 1, letting the event be freed, unless sal_auth_requested
// kept the event for a later answer with credentials.
int id_or_none(int id)
{
    return id > 0 ? id : -1;
}

// Yields 0 when the event carries no response, as a timeout may; sal_map_call_failure turns that 0
// into SalErrorNoResponse.
int answer_code(const SipEvent *ev)
{
    return ev->response != nullptr ? ev->response->status_code : 0;
}

// The returned text belongs to the message and lives no longer than it, so a caller that keeps the
// value must copy it. Null means that the header is absent or has no value.
const char *header_value(osip_message_t *msg, const char *name)
{
    osip_header_t *h = nullptr;
    osip_message_header_get_byname(msg, name, 0, &h);
    return h != nullptr ? h->hvalue : nullptr;
}

// Terminates the stack call of an event whose op is gone or already terminated.
void terminate_stray_call(const SipEvent *ev)
{
    SipStackLockGuard guard;
    sipstack_call_terminate(ev->cid, ev->did);
}

// The first User-Agent seen on an op stays: later messages do not replace it.
void take_remote_ua(SalOp *op, osip_message_t *msg)
{
    if (op->remote_ua != nullptr || msg == nullptr)
        return;
    const char *ua = header_value(msg, "user-agent");
    if (ua != nullptr)
        sal_assign_text(&op->remote_ua, ua);
}

// A new remote description from a message's SDP; true when the message had SDP.
bool take_remote_media(SalOp *op, osip_message_t *msg)
{
    SalMediaDescription *md = msg != nullptr ? sal_read_sdp(msg) : nullptr;
    if (md == nullptr)
        return false;
    // The op holds one reference to its remote description. The old one is dropped only once new
    // SDP was read, so a message without SDP leaves the previous description in force.
    sal_media_description_unref(op->remote_media);
    op->remote_media = md;
    return true;
}

// Builds a SIP URI for where the request came from, using the topmost Via. The received and rport
// parameters win over the host and port the sender wrote, since behind a NAT the latter can be a
// private address. Empty when there is no Via.
std::string network_origin(osip_message_t *request)
{
    osip_via_t *via = nullptr;
    osip_message_get_via(request, 0, &via);
    if (via == nullptr)
        return std::string();
    osip_generic_param_t *received = nullptr, *rport = nullptr;
    osip_via_param_get_byname(via, const_cast<char *>("received"), &received);
    osip_via_param_get_byname(via, const_cast<char *>("rport"), &rport);
    const char *host = received != nullptr && received->gvalue != nullptr ? received->gvalue : via->host;
    // An rport without a value is just the sender's request to have it filled in, so it falls
    // through. With port 5062 and rport=40000 the result is 40000; with an empty rport it is 5062;
    // with neither it is 5060, the standard SIP port.
    int port = rport != nullptr && rport->gvalue != nullptr ? atoi(rport->gvalue)
               : via->port != nullptr                       ? atoi(via->port)
                                                            : 5060;
    char text[256];
    const char *proto = via_get_protocol(via);
    if (proto != nullptr && strcasecmp(proto, "udp") == 0)
        snprintf(text, sizeof text, "sip:%s:%i;transport=%s", host ? host : "", port,
                 sal_transport_to_string(SAL_TRANSPORT_UDP));
    else
        snprintf(text, sizeof text, "sip:%s:%i", host ? host : "", port);
    return text;
}

// Creates the op for an incoming INVITE and fills it completely before call_received, because the
// core's handler works from these fields.
void new_call(Sal *sal, SipEvent *ev)
{
    osip_message_t *invite = ev->request;
    if (invite == nullptr)
        return;
    SalOp *op = sal_op_new(sal);
    if (op == nullptr)
        return;
    std::string origin = network_origin(invite);
    if (!origin.empty())
        sal_op_set_network_origin(op, origin.c_str());
    take_remote_ua(op, invite);
    const char *replaces = header_value(invite, "replaces");
    if (replaces != nullptr)
        sal_assign_text(&op->replaces, replaces);
    // An INVITE without SDP leaves the offer to us. The caller's description then arrives in the
    // ACK, where call_ack checks this flag.
    op->sdp_offering = !take_remote_media(op, invite);
    char *text = nullptr;
    // osip allocates the text it writes, so it is given back with osip_free once the op has been
    // set.
    if (invite->from != nullptr && osip_from_to_str(invite->from, &text) == 0) {
        sal_op_set_from(op, text);
        osip_free(text);
    }
    text = nullptr;
    if (invite->to != nullptr && osip_to_to_str(invite->to, &text) == 0) {
        sal_op_set_to(op, text);
        osip_free(text);
    }
    osip_call_info_t *info = nullptr;
    if (osip_message_get_call_info(invite, 0, &info) >= 0 && info != nullptr) {
        text = nullptr;
        if (osip_call_info_to_str(info, &text) == 0 && text != nullptr) {
            // Only the presence of the parameter counts: the delay after the equals sign is not
            // read, so "answer-after=0" and "answer-after=5" have the same effect here.
            if (strstr(text, "answer-after=") != nullptr) {
                op->auto_answer_asked = true;
                ua_message("The caller asked to automatically answer the call(Emergency?)\n");
            }
            osip_free(text);
        }
    }
    sal_store_status(op, ev);
    op->tid = id_or_none(ev->tid);
    op->cid = id_or_none(ev->cid);
    op->did = id_or_none(ev->did);
    // The op joins the list before the callback, so it is already among the calls while the core
    // handles it.
    sal->calls = ms_list_append(sal->calls, op);
    sal->callbacks.call_received(op);
}

// Restarts the negotiation on an existing op. The reinvite flag set here stays up until call_ack
// clears it.
void reinvite(Sal *sal, SipEvent *ev)
{
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr) {
        ua_warning("Reinvite for non-existing operation !");
        return;
    }
    op->reinvite = true;
    op->tid = id_or_none(ev->tid);
    sal_media_description_unref(op->remote_media);
    // Must be null before take_remote_media runs, as that function drops the reference held in
    // this field and would otherwise drop the same one twice.
    op->remote_media = nullptr;
    sal_media_description_unref(op->result);
    op->result = nullptr;
    op->sdp_offering = !take_remote_media(op, ev->request);
    sal_store_status(op, ev);
    sal->callbacks.call_updating(op);
}

// Returns -1 when no live op exists for the event, which tells call_ringing to stop; the stack's
// call is then terminated, as nobody is left to handle it.
int call_proceeding(Sal *sal, SipEvent *ev)
{
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr || op->terminated) {
        ua_warning("This call has been canceled.");
        terminate_stray_call(ev);
        return -1;
    }
    // A provisional answer without a dialog keeps the dialog id already known, instead of
    // overwriting it with -1.
    if (ev->did > 0)
        op->did = ev->did;
    op->tid = id_or_none(ev->tid);
    if (ev->response != nullptr)
        sal_update_contact_from_response(op, ev->response);
    sal_store_status(op, ev);
    sal->callbacks.call_ringing(op);
    return 0;
}

// The core gets call_ringing twice for one ringing event: first from call_proceeding, before the
// SDP is read, and again at the end, when early media has been taken in.
void call_ringing(Sal *sal, SipEvent *ev)
{
    if (call_proceeding(sal, ev) == -1)
        return;
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr)
        return; // released by the core's handler
    take_remote_ua(op, ev->response);
    // Early media can be negotiated only if our own description is already set; otherwise the
    // remote one is just kept on the op.
    if (take_remote_media(op, ev->response) && op->local_media != nullptr)
        sal_process_offer_answer(sal, op);
    sal_store_status(op, ev);
    sal->callbacks.call_ringing(op);
}

void call_accepted(Sal *sal, SipEvent *ev)
{
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr || op->terminated) {
        ua_warning("This call has been already terminated.");
        terminate_stray_call(ev);
        return;
    }
    op->did = id_or_none(ev->did);
    take_remote_ua(op, ev->response);
    if (take_remote_media(op, ev->response) && op->local_media != nullptr)
        sal_process_offer_answer(sal, op);
    SipStackLockGuard guard;
    osip_message_t *ack = nullptr;
    // The ACK is built after the negotiation above, so that an SDP answer waiting on the op can go
    // out in it.
    if (sipstack_call_build_ack(op->did, &ack) != 0 || ack == nullptr) {
        // terminate_stray_call takes the stack lock itself, so this guard lets go first.
        guard.unlock();
        ua_warning("This call has been already terminated.");
        terminate_stray_call(ev);
        return;
    }
    if (op->contact != nullptr)
        sal_replace_contact(ack, op->contact);
    // When the 200 carried the offer, the ACK is where SIP puts the answer. It is freed and
    // cleared afterwards so that the ACK of a later re-INVITE does not send it again.
    if (op->sdp_answer != nullptr) {
        sal_set_sdp(ack, op->sdp_answer);
        sdp_message_free(op->sdp_answer);
        op->sdp_answer = nullptr;
    }
    sipstack_call_send_ack(op->did, ack);
    // Released before the callback, so the core's handler does not run under this guard.
    guard.unlock();
    // The 200 is the last code seen on the op: a call the core aborts now reports it ("Call aborted", 200).
    sal_store_status(op, ev);
    sal->callbacks.call_accepted(op);
}

void call_ack(Sal *sal, SipEvent *ev)
{
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr) {
        ua_warning("ack for non-existing call !");
        return;
    }
    if (op->terminated) {
        ua_warning("ack for terminated call, ignoring");
        return;
    }
    // The SDP of an ACK is the peer's answer only if we made the offer. The old result is dropped
    // before a new one is worked out; an ACK without SDP leaves the media unchanged.
    if (op->sdp_offering && take_remote_media(op, ev->ack)) {
        sal_media_description_unref(op->result);
        op->result = nullptr;
        sal_process_offer_answer(sal, op);
    }
    op->reinvite = false;
    sal_store_status(op, ev);
    // This callback is optional and is tested for null before use.
    if (sal->callbacks.call_ack != nullptr)
        sal->callbacks.call_ack(op);
}

void call_terminated(Sal *sal, SipEvent *ev)
{
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr) {
        ua_warning("Call terminated for already closed call ?");
        return;
    }
    sal_store_status(op, ev);
    // Holds the From of the closing request, when there is one, and otherwise op->from is
    // reported. The text is separate from the op, so it can still be freed after the handler has
    // released the op.
    char *from = nullptr;
    if (ev->request != nullptr && ev->request->from != nullptr)
        osip_from_to_str(ev->request->from, &from);
    // The handler may release the op: it is marked first.
    op->terminated = true;
    sal->callbacks.call_terminated(op, from != nullptr ? from : op->from);
    osip_free(from);
}

// The 422 retry of our INVITE with the server's minimum session length.
bool retry_session_timer(const SipEvent *ev)
{
    SipStackLockGuard guard;
    const int rc = sipstack_call_retry_session_timer(ev->cid, ev->did);
    return rc == 0;
}

// Ends the op's life in the core. If neither a closing nor a failure marked the op terminated, the
// release itself is first reported as a failure. That path alone writes *result, because
// sal_call_failure may have kept the event.
void call_released(Sal *sal, SipEvent *ev, int *result)
{
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr) {
        ua_warning("No op associated to this call_released()");
        return;
    }
    if (!op->terminated) {
        *result = sal_call_failure(sal, ev);
        // The failure callback may have released the op, so the old pointer must not be used.
        op = sal_find_op(sal, ev);
        if (op == nullptr)
            return;
    }
    sal_store_status(op, ev);
    sal->callbacks.call_released(op);
}

// 401 is a challenge from the server itself, 407 one from a proxy; both are answered with
// credentials.
bool is_auth_challenge(const SipEvent *ev)
{
    int code = answer_code(ev);
    return code == 401 || code == 407;
}

} // namespace

// Gives the core an error, a reason and a code that may differ from the SIP status: a plain 503
// becomes 530, while 503 in the result means an expired account. Words are matched with case, and
// a null text matches none. A real 402 or 502 passes through the default branch with its own
// number, so the reason, not the code, tells it from a low balance or a frozen account.
SalCallFailure sal_map_call_failure(int code, const char *text)
{
    auto has = [text](const char *word) { return text != nullptr && strstr(text, word) != nullptr; };
    switch (code) {
    case 400:
        return {SalErrorUnknown, SalReasonUnknown, 400};
    case 403:
        if (has("balance is not enough"))
            return {SalErrorFailure, SalReasonBalanceNotEnough, 402};
        return {SalErrorFailure, SalReasonProxyAuthRefused, 403};
    case 404:
        return {SalErrorFailure, SalReasonNotFound, 404};
    case 415:
        return {SalErrorFailure, SalReasonMedia, 415};
    case 440:
    case 503:
        return {SalErrorFailure, SalReasonServerUnreachable, 530};
    case 480:
        return {SalErrorFailure, SalReasonTemporarilyUnavailable, 480};
    case 486:
        return {SalErrorFailure, SalReasonBusy, 486};
    case 487:
        if (has("User Invalid") || has("Inconpetncia"))
            return {SalErrorFailure, SalReasonAccountExpired, 503};
        return {SalErrorFailure, SalReasonUnknown, 487};
    case 488:
    case 499:
        if (has("User Freeze"))
            return {SalErrorFailure, SalReasonAccountFrozen, 502};
        // 488 and 499 share this branch but keep their own numbers, with SalReasonServerText as
        // the reason.
        return {SalErrorFailure, SalReasonServerText, code};
    case 600:
        return {SalErrorFailure, SalReasonDoNotDisturb, 600};
    case 603:
        return {SalErrorFailure, SalReasonDeclined, 603};
    case 0:
        return {SalErrorNoResponse, SalReasonUnknown, 0};
    default:
        return {SalErrorFailure, SalReasonUnknown, code};
    }
}

// Reports a failed call, unless it can go on with credentials or a retry. Returns 0 only when
// sal_auth_requested kept the event.
int sal_call_failure(Sal *sal, SipEvent *ev)
{
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr) {
        ua_warning("Call failure reported for a closed call, ignored.");
        return 1;
    }
    int code = answer_code(ev);
    // Tested before the op is marked terminated, since a challenged call continues once
    // credentials are supplied.
    if (code == 401 || code == 407)
        return sal_auth_requested(sal, ev);
    // A retry that went out ends the matter without a report. If it could not be sent, the 422
    // goes on and is mapped as an unknown failure with code 422.
    if (code == 422 && retry_session_timer(ev))
        return 1;
    std::string text;
    if (ev->response != nullptr) {
        const char *phrase = osip_message_get_reason_phrase(ev->response);
        text = phrase != nullptr ? phrase : "";
        const char *reason = header_value(ev->response, "reason");
        // Phrase and Reason header are joined, so the mapping can find its words in either: "Busy
        // Here" and "Q.850;cause=17" give "Busy Here Q.850;cause=17".
        if (reason != nullptr)
            text = text + " " + reason;
    }
    SalCallFailure mapped = sal_map_call_failure(code, text.c_str());
    // Set before the callback, and also what keeps call_released from reporting the same failure
    // again.
    op->terminated = true;
    // Stores the mapped code, not the SIP one: after a 503 the op holds 530.
    op->status_code = mapped.code;
    sal->callbacks.call_failure(op, mapped.error, mapped.reason, text.c_str(), mapped.code);
    return 1;
}

extern "C" int sal_process_event(Sal *sal, SipEvent *ev)
{
    ua_message("ua process event get a message %d\n", ev->type);
    int result = 1;
    switch (ev->type) {
    case SIP_EVENT_REGISTRATION_SUCCESS:
        // Runs first, so an answered challenge is cleared from the op before the core hears of the
        // registration.
        sal_auth_ok(sal, ev);
        sal_registration_success(sal, ev);
        break;
    case SIP_EVENT_REGISTRATION_FAILURE:
        ua_message("REGISTRATION_FAILURE\n");
        result = sal_registration_failure(sal, ev);
        break;
    case SIP_EVENT_CALL_NEW:
        ua_message("CALL_NEW\n");
        new_call(sal, ev);
        break;
    case SIP_EVENT_CALL_ACK_NEEDED_REINVITE:
        reinvite(sal, ev);
        break;
    case SIP_EVENT_CALL_NOANSWER:
    case SIP_EVENT_CALL_TIMEOUT:
        ua_message("CALL_TIMEOUT or NOANSWER\n");
        result = sal_call_failure(sal, ev);
        break;
    case SIP_EVENT_CALL_PROCEEDING:
        ua_message("CALL_PROCEEDING");
        call_proceeding(sal, ev);
        break;
    case SIP_EVENT_CALL_RINGING:
        ua_message("CALL_RINGING");
        call_ringing(sal, ev);
        // Looks up the op on its own, so it copes with a core handler that released the op during
        // call_ringing.
        sal_auth_ok(sal, ev);
        break;
    case SIP_EVENT_CALL_ANSWERED:
        ua_message("CALL_ANSWERED\n");
        call_accepted(sal, ev);
        sal_auth_ok(sal, ev);
        break;
    case SIP_EVENT_CALL_REDIRECTED:
        ua_message("CALL_REDIRECTED");
        {
            SipStackLockGuard guard;
            // The redirect is left to the stack's default action; the core gets no callback from
            // this case.
            sipstack_default_action(ev);
        }
        break;
    case SIP_EVENT_CALL_REQUESTFAILURE:
    case SIP_EVENT_CALL_SERVERFAILURE:
    case SIP_EVENT_CALL_GLOBALFAILURE:
        ua_message("CALL_REQUESTFAILURE or GLOBALFAILURE or SERVERFAILURE\n");
        result = sal_call_failure(sal, ev);
        break;
    case SIP_EVENT_CALL_ACK:
        ua_message("CALL_ACK");
        call_ack(sal, ev);
        break;
    case SIP_EVENT_CALL_CANCELLED:
    case SIP_EVENT_CALL_CLOSED:
        ua_message("CALL_CLOSED or CANCELLED\n");
        call_terminated(sal, ev);
        break;
    case SIP_EVENT_CALL_MESSAGE_NEW:
        ua_message("SIPSTACK_CALL_MESSAGE_NEW");
        sal_call_message_new(sal, ev);
        break;
    case SIP_EVENT_CALL_MESSAGE_ANSWERED:
        ua_message("SIPSTACK_CALL_MESSAGE_ANSWERED ");
        sal_call_message_answered(sal, ev);
        break;
    case SIP_EVENT_CALL_MESSAGE_REQUESTFAILURE:
        // Inside a call only a challenge is acted on; other refusals of such a request are not
        // passed to the core.
        if (is_auth_challenge(ev))
            result = sal_auth_requested(sal, ev);
        break;
    case SIP_EVENT_CALL_RELEASED:
        ua_message("CALL_RELEASED\n");
        call_released(sal, ev, &result);
        break;
    case SIP_EVENT_MESSAGE_NEW:
        sal_other_request(sal, ev);
        break;
    case SIP_EVENT_MESSAGE_PROCEEDING:
    case SIP_EVENT_MESSAGE_ANSWERED:
    case SIP_EVENT_MESSAGE_REDIRECTED:
    case SIP_EVENT_MESSAGE_SERVERFAILURE:
    case SIP_EVENT_MESSAGE_GLOBALFAILURE:
        sal_other_request_reply(sal, ev);
        break;
    case SIP_EVENT_MESSAGE_REQUESTFAILURE:
    case SIP_EVENT_NOTIFICATION_REQUESTFAILURE:
        if (is_auth_challenge(ev)) {
            result = sal_auth_requested(sal, ev);
        } else if (answer_code(ev) == 412) {
            SipStackLockGuard guard;
            sipstack_automatic_action();
        } else {
            sal_other_request_reply(sal, ev);
        }
        break;
    case SIP_EVENT_SUBSCRIPTION_UPDATE:
        ua_message("CALL_SUBSCRIPTION_UPDATE");
        break;
    case SIP_EVENT_SUBSCRIPTION_CLOSED:
        ua_message("SIPSTACK_SUBSCRIPTION_CLOSED\n");
        sal_out_subscription_closed(sal, ev);
        break;
    case SIP_EVENT_SUBSCRIPTION_ANSWERED:
        ua_message("SIPSTACK_SUBSCRIPTION_ANSWERED, ev->sid=%i, ev->did=%i\n", ev->sid, ev->did);
        sal_subscription_answered(sal, ev);
        break;
    case SIP_EVENT_SUBSCRIPTION_REQUESTFAILURE:
        // A challenged subscription stays open to be retried with credentials; any other refusal
        // closes it.
        if (is_auth_challenge(ev)) {
            result = sal_auth_requested(sal, ev);
            break;
        }
        sal_out_subscription_closed(sal, ev);
        break;
    case SIP_EVENT_SUBSCRIPTION_SERVERFAILURE:
    case SIP_EVENT_SUBSCRIPTION_GLOBALFAILURE:
        sal_out_subscription_closed(sal, ev);
        break;
    case SIP_EVENT_SUBSCRIPTION_NOTIFY:
        ua_message("CALL_SUBSCRIPTION_NOTIFY");
        sal_presence_notify(sal, ev);
        break;
    case SIP_EVENT_IN_SUBSCRIPTION_NEW:
        ua_message("CALL_IN_SUBSCRIPTION_NEW ");
        sal_incoming_subscription(sal, ev);
        break;
    case SIP_EVENT_IN_SUBSCRIPTION_RELEASED:
        ua_message("CALL_SUBSCRIPTION_NEW ");
        sal_incoming_subscription_closed(sal, ev);
        break;
    default:
        ua_message("Unhandled SIP stack event ! %i", ev->type);
        break;
    }
    return result;
}

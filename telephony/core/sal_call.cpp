// Call operations of the SAL: INVITE, answers, decline, ringing, termination, re-INVITE, transfer progress,
// and the SDP, Contact, Route and session-timer pieces they share.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sal_internal.h"
#include "sipstack/sip_operations.h"
#include "ua_log.h"

namespace {

// Sent in the first INVITE and in re-INVITEs alike, so the peer sees the same methods throughout
// the call.
const char kAllow[] = "INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO";

const char *text_or_null(const char *s)
{
    return s != nullptr ? s : "(null)";
}

// Sends a final answer without body to the pending INVITE, under the lock.
void send_plain_answer(SalOp *op, int status, const char *contact)
{
    SipStackLockGuard guard;
    osip_message_t *msg = nullptr;
    // A Contact can be changed only on a message built here, so this path builds one; if that
    // fails, no answer goes out. Without a contact the stack gets null in place of a message.
    if (contact != nullptr) {
        if (sipstack_call_build_answer(op->tid, status, &msg) == 0 && msg != nullptr) {
            sal_replace_contact(msg, contact);
            sipstack_call_send_answer(op->tid, status, msg);
        }
    } else {
        sipstack_call_send_answer(op->tid, status, nullptr);
    }
}

} // namespace

// ---- shared pieces ----

void sal_set_sdp(osip_message_t *msg, sdp_message_t *sdp)
{
    char *text = nullptr;
    if (sdp_message_to_str(sdp, &text) != 0 || text == nullptr)
        return;
    size_t len = strlen(text);
    osip_message_set_body(msg, text, len);
    osip_free(text);
    osip_message_set_content_type(msg, "application/sdp");
    char length[32];
    snprintf(length, sizeof length, "%i", static_cast<int>(len));
    // libosip2 does not overwrite a Content-Length that is already present, so the old one is
    // freed and its pointer cleared; otherwise the header would give the length of an earlier
    // body.
    if (msg->content_length != nullptr) {
        osip_content_length_free(msg->content_length);
        msg->content_length = nullptr;
    }
    osip_message_set_content_length(msg, length);
}

void sal_set_sdp_from_desc(osip_message_t *msg, const SalMediaDescription *desc)
{
    sdp_message_t *sdp = media_description_to_sdp(desc);
    if (sdp == nullptr) {
        ua_error("Fail to print sdp message !");
        return;
    }
    sal_set_sdp(msg, sdp);
    sdp_message_free(sdp);
}

void sal_replace_contact(osip_message_t *msg, const char *contact)
{
    // osip_message_set_contact appends to the list, so without this the message would carry the
    // old Contact as well.
    osip_list_special_free(&msg->contacts, reinterpret_cast<void (*)(void *)>(osip_contact_free));
    osip_message_set_contact(msg, contact);
}

void sal_add_session_timer(Sal *sal, osip_message_t *msg)
{
    if (sal->session_expires == 0)
        return;
    osip_message_set_header(msg, "Session-expires", "200");
    osip_message_set_supported(msg, "timer");
}

// Gives op->route the `lr` parameter, which marks a loose router, when it lacks one: sip:host
// becomes sip:host;lr. Without it the proxy could be treated as a strict router, which changes how
// the request is addressed. The callers run this before building a request, because the build
// reads op->route.
void sal_fix_route(SalOp *op)
{
    if (op->route == nullptr)
        return;
    osip_route_t *route = nullptr;
    osip_route_init(&route);
    if (osip_route_parse(route, op->route) != 0) {
        ua_warning("Bad route  %s!", op->route);
        sal_assign_text(&op->route, nullptr);
    } else {
        osip_uri_param_t *lr = nullptr;
        osip_uri_uparam_get_byname(route->url, const_cast<char *>("lr"), &lr);
        if (lr == nullptr) {
            osip_uri_uparam_add(route->url, osip_strdup("lr"), nullptr);
            char *text = nullptr;
            if (osip_route_to_str(route, &text) == 0 && text != nullptr) {
                sal_assign_text(&op->route, text);
                osip_free(text);
            }
        }
    }
    osip_route_free(route);
}

SalMediaDescription *sal_read_sdp(osip_message_t *msg)
{
    sdp_message_t *sdp = sipstack_get_sdp_info(msg);
    if (sdp == nullptr)
        return nullptr;
    SalMediaDescription *md = sal_media_description_new();
    if (md != nullptr)
        sdp_to_media_description(sdp, md);
    // The parsed SDP is only a step on the way; it is freed even when no description could be
    // allocated, in which case null is returned.
    sdp_message_free(sdp);
    return md;
}

// Sends a transfer-progress NOTIFY in the op's dialog; -1 when it cannot be built.
int sal_send_refer_notify(SalOp *op, const char *body, bool final_state)
{
    SipStackLockGuard guard;
    osip_message_t *msg = nullptr;
    int rc = sipstack_call_build_notify(
        op->did, final_state ? SIPSTACK_CALL_NOTIFY_TERMINATED : SIPSTACK_CALL_NOTIFY_ACTIVE, &msg);
    if (rc != 0 || msg == nullptr) {
        guard.unlock();
        ua_warning("Could not build NOTIFY for refer.");
        return -1;
    }
    osip_message_set_content_type(msg, "message/sipfrag");
    osip_message_set_header(msg, "Event", "refer");
    osip_message_set_body(msg, body, strlen(body));
    rc = sipstack_call_send_request(op->did, msg);
    return rc;
}

extern "C" {

int sal_call(SalOp *op, const char *from, const char *to)
{
    Sal *sal = op->root;
    sal_op_set_from(op, from);
    sal_op_set_to(op, to);
    sal_fix_route(op);
    op->terminated = false;
    SipStackLockGuard guard;
    osip_message_t *invite = nullptr;
    int err = sipstack_call_build_initial_invite(&invite, to, from, op->route, "Phone call");
    if (err != 0 || invite == nullptr) {
        guard.unlock();
        ua_error("Could not create call. Error %d (from=%s to=%s route=%s)", err, text_or_null(from),
                 text_or_null(to), text_or_null(op->route));
        return -1;
    }
    osip_message_set_allow(invite, kAllow);
    if (op->contact != nullptr)
        sal_replace_contact(invite, op->contact);
    sal_add_session_timer(sal, invite);
    if (op->local_media != nullptr) {
        // sdp_offering records which side makes the offer. An INVITE with SDP is our offer; one
        // without SDP leaves the offer to the peer, whose reply then has to carry it.
        op->sdp_offering = true;
        sal_set_sdp_from_desc(invite, op->local_media);
    } else {
        op->sdp_offering = false;
    }
    // Replaces asks the peer to swap an existing dialog for this call, as in an attended transfer;
    // Referred-By is added only together with it.
    if (op->replaces != nullptr) {
        osip_message_set_header(invite, "Replaces", op->replaces);
        if (op->referred_by != nullptr)
            osip_message_set_header(invite, "Referred-By", op->referred_by);
    }
    err = sipstack_call_send_initial_invite(invite);
    guard.unlock();
    if (err < 0) {
        ua_error("Fail to send invite ! Error code %d", err);
        return -1;
    }
    // A result that is not negative is the new call's id. The op joins the list only now, so a
    // failed INVITE leaves no entry behind.
    op->cid = err;
    sal->calls = ms_list_append(sal->calls, op);
    return 0;
}

int sal_call_accept(SalOp *op)
{
    SipStackLockGuard guard;
    osip_message_t *msg = nullptr;
    int err = sipstack_call_build_answer(op->tid, 200, &msg);
    if (err != 0 || msg == nullptr) {
        guard.unlock();
        ua_error("Fail to build answer for call: err=%i", err);
        return -1;
    }
    if (op->contact != nullptr)
        sal_replace_contact(msg, op->contact);
    if (op->local_media == nullptr) {
        ua_error("You are accepting a call but not defined any media capabilities !");
    } else if (op->sdp_offering) {
        sal_set_sdp_from_desc(msg, op->local_media);
    } else {
        // The answer may be absent because sal_call_notify_ringing used it for the 183 or because
        // the local description changed; it is then negotiated again.
        if (op->sdp_answer == nullptr)
            sal_process_offer_answer(op->root, op);
        if (op->sdp_answer != nullptr) {
            sal_set_sdp(msg, op->sdp_answer);
            // An answer serves one message; clearing it makes the next reply negotiate afresh.
            sdp_message_free(op->sdp_answer);
            op->sdp_answer = nullptr;
        }
    }
    sipstack_call_send_answer(op->tid, 200, msg);
    return 0;
}

int sal_call_decline(SalOp *op, SalReason reason, const char *redirect)
{
    switch (reason) {
    case SalReasonBusy:
        send_plain_answer(op, 486, nullptr);
        break;
    case SalReasonTemporarilyUnavailable:
        send_plain_answer(op, 480, nullptr);
        break;
    case SalReasonDoNotDisturb:
        send_plain_answer(op, 600, nullptr);
        break;
    case SalReasonMedia:
        send_plain_answer(op, 415, nullptr);
        break;
    case SalReasonRedirect:
        if (redirect != nullptr) {
            // 302 fits a SIP target and 380 another kind of service. The test looks for the text
            // anywhere: sip:bob gives 302, tel:123 gives 380. The target travels as the Contact.
            send_plain_answer(op, strstr(redirect, "sip:") != nullptr ? 302 : 380, redirect);
            break;
        }
        sal_call_terminate(op);
        break;
    default:
        sal_call_terminate(op);
        break;
    }
    return 0;
}

int sal_call_notify_ringing(SalOp *op, bool early_media)
{
    SipStackLockGuard guard;
    if (!early_media) {
        sipstack_call_send_answer(op->tid, 180, nullptr);
    } else {
        osip_message_t *msg = nullptr;
        if (sipstack_call_build_answer(op->tid, 183, &msg) == 0 && msg != nullptr) {
            // Early media needs the SDP answer before the call is accepted; when none comes out of
            // the negotiation, no SDP is put into the 183.
            sal_process_offer_answer(op->root, op);
            if (op->sdp_answer != nullptr) {
                sal_set_sdp(msg, op->sdp_answer);
                sdp_message_free(op->sdp_answer);
                op->sdp_answer = nullptr;
            }
            sipstack_call_send_answer(op->tid, 183, msg);
        }
    }
    return 0;
}

int sal_call_terminate(SalOp *op)
{
    if (op == nullptr)
        return -1;
    // The stack may need credentials to answer a challenge to the request it sends, so they are
    // pushed before and popped after; both steps use the same test and stay paired.
    if (op->auth_info != nullptr)
        sal_push_auth_info(op->auth_info);
    SipStackLockGuard guard;
    int err = sipstack_call_terminate(op->cid, op->did);
    guard.unlock();
    if (op->auth_info != nullptr)
        sal_pop_auth_info(op->root);
    if (err < 0)
        ua_warning("SIP stack could not terminate the call: cid=%i did=%i", op->cid, op->did);
    // Set even when the stack reports an error, so sal_call_notify_refer_state no longer counts
    // this op as a call in progress.
    op->terminated = true;
    return 0;
}

int sal_call_update(SalOp *op, const char *subject)
{
    SipStackLockGuard guard;
    osip_message_t *reinvite = nullptr;
    if (sipstack_call_build_request(op->did, "INVITE", &reinvite) != 0 || reinvite == nullptr) {
        guard.unlock();
        return -1;
    }
    osip_message_set_subject(reinvite, subject != nullptr ? subject : "");
    osip_message_set_allow(reinvite, kAllow);
    sal_add_session_timer(op->root, reinvite);
    if (op->local_media != nullptr) {
        sal_set_sdp_from_desc(reinvite, op->local_media);
        op->sdp_offering = true;
    } else {
        op->sdp_offering = false;
    }
    int err = sipstack_call_send_request(op->did, reinvite);
    return err;
}

SalMediaDescription *sal_call_get_final_media_description(SalOp *op)
{
    // Negotiates on demand, once both descriptions are known and no result exists yet. The caller
    // gets the op's own pointer, not a copy, and it may be null.
    if (op->local_media != nullptr && op->remote_media != nullptr && op->result == nullptr)
        sal_process_offer_answer(op->root, op);
    return op->result;
}

int sal_call_set_local_media_description(SalOp *op, SalMediaDescription *desc)
{
    // Taking the new reference first matters when desc is the current description: releasing first
    // could free it.
    if (desc != nullptr)
        sal_media_description_ref(desc);
    sal_media_description_unref(op->local_media);
    op->local_media = desc;
    if (op->remote_media != nullptr && op->sdp_answer != nullptr) {
        // Rebuilt on demand from the new description.
        sdp_message_free(op->sdp_answer);
        op->sdp_answer = nullptr;
    }
    return 0;
}

SalOp *sal_call_get_replaces(SalOp *op)
{
    if (op->replaces == nullptr)
        return nullptr;
    SipStackLockGuard guard;
    int cid = sipstack_call_find_by_replaces(op->replaces);
    guard.unlock();
    return cid > 0 ? sal_find_call(op->root, cid) : nullptr;
}

int sal_call_take_referral(SalOp *op, SalOp *source)
{
    // Must come before sal_call, which writes both texts into the INVITE.
    sal_assign_text(&op->replaces, source->replaces);
    sal_assign_text(&op->referred_by, source->referred_by);
    return 0;
}

int sal_call_notify_refer_state(SalOp *op, SalOp *newcall)
{
    static const char kTrying[] = "SIP/2.0 100 Trying\r\n";
    static const char kOk[] = "SIP/2.0 200 Ok\r\n";
    // The new call's progress is read from its ids. With cid 7 and did -1 the INVITE is out but no
    // dialog exists: 100, subscription kept active. With did 3 the dialog exists: 200,
    // subscription ended. A null newcall also gives 100; a terminated call, or one without either
    // id, sends nothing.
    if (newcall == nullptr || (newcall->cid != -1 && newcall->did == -1 && !newcall->terminated))
        return sal_send_refer_notify(op, kTrying, false);
    if (newcall->did != -1 && !newcall->terminated) {
        int rc = sal_send_refer_notify(op, kOk, true);
        // kOk is static, so the op can keep this pointer after the function returns.
        if (rc == -1)
            op->pending_refer_notify = kOk;
        return rc;
    }
    return 0;
}

int sal_ping(SalOp *op, const char *from, const char *to)
{
    Sal *sal = op->root;
    sal_op_set_from(op, from);
    sal_op_set_to(op, to);
    sal_fix_route(op);
    SipStackLockGuard guard;
    osip_message_t *options = nullptr;
    sipstack_options_build_request(&options, to, from, op->route);
    if (options == nullptr) {
        guard.unlock();
        return -1;
    }
    sal_add_session_timer(sal, options);
    // The op takes a copy of the request's Call-ID and is registered before the send, so both are
    // in place when a reply arrives.
    if (options->call_id != nullptr) {
        if (op->call_id != nullptr)
            osip_call_id_free(op->call_id);
        op->call_id = nullptr;
        osip_call_id_clone(options->call_id, &op->call_id);
        // A repeated ping with the same op must not put it in the list twice.
        if (ms_list_find(sal->other_transactions, op) == nullptr)
            sal->other_transactions = ms_list_append(sal->other_transactions, op);
    } else {
        ua_error("There is no call id in the request !");
    }
    int rc = sipstack_options_send_request(options);
    return rc;
}

} // extern "C"

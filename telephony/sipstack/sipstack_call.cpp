// The call interface: the initial INVITE, requests and answers inside a call, the ACK, ending a call,
// finding a call by Replaces, and the retry of a call's INVITE (redirect, session-timer refusal,
// credentials).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "sip_api.h"
#include "sip_auth.h"
#include "sip_builder.h"
#include "sip_context.h"
#include "sip_osip_util.h"
#include "sipstack/sip_operations.h"
#include "sipstack/sip_stack.h"

namespace {

// Gives "UDP" while transport_name is still empty, before a transport is listening. Callers use
// the result for Via headers and for choosing a redirect target.
const char *transport_text()
{
    return g_sipstack.transport_name[0] ? g_sipstack.transport_name : "UDP";
}
bool is_invite(const osip_transaction_t *tr)
{
    return strcasecmp(sip_tr_method(tr), "INVITE") == 0;
}

// A transaction of a call: the call's own INVITEs and every dialog's lists. The dialog is the one the
// transaction belongs to (the call's first dialog for the call's own INVITEs).
osip_transaction_t *find_call_transaction(int tid, SipCall **call_out, SipDialog **dialog_out)
{
    *call_out = nullptr;
    *dialog_out = nullptr;
    // Walks each call in turn, first its own two INVITEs, then both transaction lists of each of
    // its dialogs. Both outputs stay null when nothing matches.
    for (SipCall *c = g_sipstack.calls; c; c = c->next) {
        for (osip_transaction_t *own : {c->in_invite, c->out_invite}) {
            if (own && own->transactionid == tid) {
                // The dialog recorded with the transaction comes first, then the call's first
                // dialog. A call without dialogs gives null, so callers check the dialog as well
                // as the transaction.
                TransactionOwners *o = sip_owners(own);
                *call_out = c;
                *dialog_out = o && o->dialog ? o->dialog : c->dialogs;
                return own;
            }
        }
        for (SipDialog *d = c->dialogs; d; d = d->next) {
            for (osip_list_t *list : {&d->in_transactions, &d->out_transactions}) {
                for (int pos = 0; !osip_list_eol(list, pos); pos++) {
                    auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, pos));
                    if (tr && tr->transactionid == tid) {
                        *call_out = c;
                        *dialog_out = d;
                        return tr;
                    }
                }
            }
        }
    }
    return nullptr;
}

// True once a final answer has been given. INVITE and other server transactions have separate
// states, and both sets are tested so that callers need not know the kind. A provisional answer
// does not count, so a 200 can still follow a 180.
bool server_answered(const osip_transaction_t *tr)
{
    return tr->state == IST_COMPLETED || tr->state == IST_CONFIRMED || tr->state == IST_TERMINATED ||
           tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED;
}

// The previous transaction of the same kind in the dialog must be over before a new request.
bool previous_request_running(SipCall *call, SipDialog *dialog, const char *method)
{
    // INVITEs are looked up separately, because the first ones are kept in the call and not in the
    // dialog's lists. For other methods only the same method counts: a running INFO does not hold
    // up an UPDATE.
    osip_transaction_t *prev =
        strcasecmp(method, "INVITE") == 0 ? last_invite(call, dialog) : last_request(call, dialog, method);
    return prev && !sip_tr_finished(prev);
}

// Session timers on a 2xx to an INVITE or UPDATE that we send.
void apply_session_timer(SipDialog *dialog, osip_message_t *request, osip_message_t *answer)
{
    // Agrees on a session timer when the answer supports it and the request asked for one. It
    // records who refreshes and how long the session lasts, and puts the agreed Session-Expires
    // into the answer.
    const char *supported = sip_header_value(answer, "supported");
    osip_header_t *se = sip_header(request, "session-expires");
    if (!se)
        se = sip_header(request, "x");
    if (dialog && supported && strcasecmp(supported, "timer") == 0 && se && se->hvalue) {
        // Content-Disposition has the same shape, a value followed by parameters, so its parser
        // splits "1800;refresher=uac" into the element "1800" and the refresher parameter.
        osip_content_disposition_t *value = nullptr; // a value with parameters
        if (osip_content_disposition_init(&value) == 0 &&
            osip_content_disposition_parse(value, se->hvalue) == 0 && value->element) {
            const char *refresher = sip_param(&value->gen_params, "refresher");
            if (refresher) {
                // We send the answer, so we are the "uas": 1 means that this side refreshes the
                // session, 0 that the peer does.
                dialog->refresher = strcasecmp(refresher, "uas") == 0 ? 1 : 0;
            } else {
                // The request left the choice open. This side takes the refreshing and says so in
                // the answer, so that both ends agree.
                dialog->refresher = 1;
                sip_add_param(&value->gen_params, "refresher", "uas");
            }
            int length = atoi(value->element);
            dialog->session_start = sipstack_time_s();
            // The stored length is never below 90: 1800 stays 1800, 60 becomes 90, and text that
            // is not a number reads as 0 and also becomes 90.
            dialog->session_length = length < 90 ? 90 : length;
            char *text = nullptr;
            if (osip_content_disposition_to_str(value, &text) == 0 && text) {
                sip_prepend_header(answer, "Session-Expires", text);
                osip_free(text);
            }
        }
        // Reached after a failed parse too, so the parsed value is released either way.
        if (value)
            osip_content_disposition_free(value);
    }
    const char *asked = sip_header_value(request, "supported");
    if (asked && strcasecmp(asked, "timer") == 0)
        osip_message_set_header(answer, "Require", "timer");
}

} // namespace

// ---- initial INVITE ----

int sipstack_call_build_initial_invite(osip_message_t **out, const char *to, const char *from,
                                       const char *route, const char *subject)
{
    *out = nullptr;
    // Builds the INVITE that opens a call, without creating any call state; that happens in
    // sipstack_call_send_initial_invite(). An empty route or subject counts as not given.
    if (sip_text_empty(to))
        return SIPSTACK_BADARG;
    if (sip_text_empty(route))
        route = nullptr;
    if (sip_text_empty(subject))
        subject = nullptr;
    osip_to_t *parsed = nullptr;
    if (osip_to_init(&parsed) != 0)
        return SIPSTACK_NOMEM;
    // The address is parsed only to reject a malformed one before any message is built. The parsed
    // form is freed before the result is checked, so both outcomes release it.
    int rc = osip_to_parse(parsed, to);
    osip_to_free(parsed);
    if (rc != 0)
        return rc;
    osip_message_t *raw = nullptr;
    rc = build_out_of_dialog_request(&raw, "INVITE", to, transport_text(), from, route);
    if (rc != 0)
        return rc;
    SipMessagePtr msg(raw);
    if ((rc = add_dialog_contact(raw, nullptr)) != 0)
        return rc;
    // A Subject that is already in the message is kept, so the header does not appear twice.
    if (subject && !sip_header(raw, "subject") && osip_message_set_subject(raw, subject) != 0)
        return SIPSTACK_NOMEM;
    *out = msg.release();
    return 0;
}

// Takes ownership of raw, creates the call record and starts the INVITE's client transaction.
// Success returns the call's id, the other returns are error codes.
int sipstack_call_send_initial_invite(osip_message_t *raw)
{
    SipMessagePtr msg(raw);
    if (!msg)
        return SIPSTACK_BADARG;
    SipCall *call = call_new();
    if (!call)
        return SIPSTACK_NOMEM;
    osip_transaction_t *tr = nullptr;
    int rc = sipstack_transaction_init(&tr, ICT, g_sipstack.osip, msg.get());
    if (rc != 0) {
        call_free(call);
        return rc;
    }
    call->out_invite = tr;
    // The transaction must know its call before the message is handed over, because its later
    // events are traced back through this link.
    if (sip_owners_attach(tr, call, nullptr, nullptr, nullptr) != 0) {
        call_free(call);
        return SIPSTACK_NOMEM;
    }
    rc = sip_transaction_hand(tr, std::move(msg));
    if (rc != 0) {
        call_free(call);
        return rc;
    }
    // The call joins the stack's list only after each step has worked. The failure paths above can
    // therefore free it without unlinking it.
    sip_list_push(g_sipstack.calls, call);
    sipstack_update();
    sipstack_wakeup();
    return call->id;
}

// ---- requests inside the dialog ----

int sipstack_call_build_request(int did, const char *method, osip_message_t **out)
{
    *out = nullptr;
    // Builds any request inside an established dialog, named by its id did; the UPDATE and NOTIFY
    // builders go through here too. On success the caller owns *out.
    if (did <= 0 || sip_text_empty(method))
        return SIPSTACK_BADARG;
    SipCall *call = nullptr;
    SipDialog *dialog = nullptr;
    // The dialog record can outlive its SIP dialog: sipstack_call_terminate() frees the inner one
    // after the BYE. Without it there are no tags, route or CSeq to build from.
    if (find_call_dialog(did, &call, &dialog) != 0 || !dialog->dialog)
        return SIPSTACK_NOTFOUND;
    if (previous_request_running(call, dialog, method))
        return SIPSTACK_WRONGSTATE;
    osip_message_t *raw = nullptr;
    int rc = build_in_dialog_request(&raw, method, dialog->dialog);
    if (rc != 0)
        return rc;
    // Null means that no challenge is being answered, so only credentials the stack already holds
    // can be added.
    sipstack_add_authentication_information(raw, nullptr);
    *out = raw;
    return 0;
}

int sipstack_call_build_update(int did, osip_message_t **out)
{
    return sipstack_call_build_request(did, "UPDATE", out);
}

// Builds a NOTIFY and adds its Subscription-State. Pending and active both announce 180 seconds;
// any other state value is sent as terminated.
int sipstack_call_build_notify(int did, int subscription_state, osip_message_t **out)
{
    int rc = sipstack_call_build_request(did, "NOTIFY", out);
    if (rc != 0)
        return rc;
    // The longest text, the terminated one, takes 28 characters and the closing zero, so 50 bytes
    // hold each of the three.
    char state[50];
    if (subscription_state == SIPSTACK_CALL_NOTIFY_PENDING)
        snprintf(state, sizeof state, "pending;expires=%i", 180);
    else if (subscription_state == SIPSTACK_CALL_NOTIFY_ACTIVE)
        snprintf(state, sizeof state, "active;expires=%i", 180);
    else
        snprintf(state, sizeof state, "terminated;reason=noresource");
    if (osip_message_set_header(*out, "Subscription-State", state) != 0) {
        // The request already belongs to the caller's pointer. It is freed and the pointer
        // cleared, so that a failure leaves nothing to release or send.
        osip_message_free(*out);
        *out = nullptr;
        return SIPSTACK_NOMEM;
    }
    return 0;
}

// Takes ownership of raw, also when it fails. The method is read from the message itself, so it
// must be a request and not a response.
int sipstack_call_send_request(int did, osip_message_t *raw)
{
    SipMessagePtr msg(raw);
    if (!msg)
        return SIPSTACK_BADARG;
    if (did <= 0 || !msg->sip_method)
        return SIPSTACK_BADARG;
    SipCall *call = nullptr;
    SipDialog *dialog = nullptr;
    if (find_call_dialog(did, &call, &dialog) != 0)
        return SIPSTACK_NOTFOUND;
    // Tested again although the builder did so, because another request of the same kind may have
    // been started between building and sending.
    if (previous_request_running(call, dialog, msg->sip_method))
        return SIPSTACK_WRONGSTATE;
    osip_transaction_t *tr = nullptr;
    // INVITE needs its own kind of client transaction, since it has different timers and an ACK;
    // other methods use the common one.
    int rc =
        sipstack_transaction_init(&tr, MSG_IS_INVITE(msg.get()) ? ICT : NICT, g_sipstack.osip, msg.get());
    if (rc != 0)
        return rc;
    // Added at the front, so the list runs from newest to oldest.
    osip_list_add(&dialog->out_transactions, tr, 0);
    sip_owners_attach(tr, call, dialog, nullptr, nullptr);
    rc = sip_transaction_hand(tr, std::move(msg));
    sipstack_wakeup();
    return rc;
}

// ---- answers ----

int sipstack_call_build_answer(int tid, int status, osip_message_t **out)
{
    *out = nullptr;
    // Builds an answer to a request received within a call, without sending it. INVITEs are left
    // to answer_invite(), other methods get a default response.
    if (tid < 0 || status < 101 || status > 699)
        return SIPSTACK_BADARG;
    SipCall *call = nullptr;
    SipDialog *dialog = nullptr;
    osip_transaction_t *tr = find_call_transaction(tid, &call, &dialog);
    if (!tr || !dialog || !tr->orig_request)
        return SIPSTACK_NOTFOUND;
    // The last argument is 0 with an output pointer here, for building only.
    // sipstack_call_send_answer() passes 1 and no pointer to have the answer sent.
    if (is_invite(tr))
        return answer_invite(call, dialog, status, out, 0);
    osip_message_t *raw = nullptr;
    int rc = build_response_default(&raw, dialog->dialog, status, tr->orig_request);
    if (rc != 0)
        return rc;
    // Statuses up to 299, provisional ones included, can set up a dialog and are completed for
    // that. A 404, for example, skips this step.
    if (status <= 299 && (rc = complete_answer_that_establish_a_dialog(raw, tr->orig_request)) != 0) {
        osip_message_free(raw);
        return rc;
    }
    *out = raw;
    return 0;
}

// Takes ownership of raw. A null message is accepted only for an INVITE with a status outside 200
// to 299, where answer_invite() builds and sends the answer itself. In the other cases the caller
// must supply the message.
int sipstack_call_send_answer(int tid, int status, osip_message_t *raw)
{
    SipMessagePtr answer(raw);
    if (tid < 0 || status < 101 || status > 699)
        return SIPSTACK_BADARG;
    SipCall *call = nullptr;
    SipDialog *dialog = nullptr;
    osip_transaction_t *tr = find_call_transaction(tid, &call, &dialog);
    if (!tr || !dialog || !tr->orig_request)
        return SIPSTACK_NOTFOUND;
    bool invite = is_invite(tr);
    bool is_2xx = status >= 200 && status <= 299;
    if (invite && is_2xx && !answer)
        return SIPSTACK_BADARG;
    // A transaction takes one final answer, so a second one is refused before any dialog state is
    // changed.
    if (server_answered(tr))
        return SIPSTACK_WRONGSTATE;
    if (!answer) {
        if (!invite)
            return SIPSTACK_BADARG;
        return answer_invite(call, dialog, status, nullptr, 1);
    }
    if (invite && is_2xx) {
        if (!dialog->dialog)
            return SIPSTACK_WRONGSTATE;
        // Has to come before the answer is moved into the transaction further down, after which
        // this function no longer owns it.
        dialog_store_200ok(dialog, answer.get());
        // Our 2xx confirms the dialog at once, without waiting for the ACK. From then on
        // sipstack_call_terminate() ends the call with a BYE.
        osip_dialog_set_state(dialog->dialog, DIALOG_CONFIRMED);
    }
    // Runs before the hand-over because it adds headers to the answer. Only a 2xx to an INVITE or
    // UPDATE can agree on a session timer.
    if (is_2xx && (invite || strcasecmp(sip_tr_method(tr), "UPDATE") == 0))
        apply_session_timer(dialog, tr->orig_request, answer.get());
    int rc = sip_transaction_hand(tr, std::move(answer));
    sipstack_update();
    sipstack_wakeup();
    return rc;
}

// ---- ACK ----

int sipstack_call_build_ack(int did, osip_message_t **out)
{
    *out = nullptr;
    // Builds the ACK for the latest outgoing INVITE in the dialog, which after a re-INVITE is that
    // one and not the first. Via transport, Contact, CSeq number and proxy credentials are taken
    // from that INVITE.
    if (did <= 0)
        return SIPSTACK_BADARG;
    SipCall *call = nullptr;
    SipDialog *dialog = nullptr;
    if (find_call_dialog(did, &call, &dialog) != 0 || !dialog->dialog)
        return SIPSTACK_NOTFOUND;
    osip_transaction_t *invite = last_outgoing_invite(call, dialog);
    if (!invite || !invite->orig_request)
        return SIPSTACK_NOTFOUND;
    if (!MSG_IS_INVITE(invite->orig_request))
        return SIPSTACK_BADARG;
    osip_message_t *raw = nullptr;
    int rc = build_in_dialog_request(&raw, "ACK", dialog->dialog);
    if (rc != 0)
        return rc;
    SipMessagePtr ack(raw);
    const char *proto = top_via_transport(invite->orig_request);
    osip_via_t *via = sip_top_via(raw);
    // The ACK names the transport its INVITE used, or UDP when that Via gives none.
    if (via && via->protocol && strcasecmp(via->protocol, proto ? proto : "UDP") != 0) {
        osip_free(via->protocol);
        via->protocol = osip_strdup(proto ? proto : "UDP");
    }
    osip_contact_t *contact = nullptr;
    if (osip_message_get_contact(invite->orig_request, 0, &contact) >= 0 && contact && contact->url) {
        // The builder's own Contact is removed first, so the ACK carries just the one from the
        // INVITE.
        osip_list_special_free(&raw->contacts, reinterpret_cast<void (*)(void *)>(osip_contact_free));
        osip_contact_t *copy = nullptr;
        if (osip_contact_clone(contact, &copy) != 0)
            return SIPSTACK_NOMEM;
        osip_list_add(&raw->contacts, copy, -1);
    }
    // An ACK repeats the number of the INVITE it confirms: "7 INVITE" is answered by "7 ACK". With
    // another number the peer could not match the two and would go on resending its 2xx.
    int number = sip_cseq_number(invite->orig_request);
    if (number >= 0)
        sip_set_cseq_number(raw, number);
    // An ACK gets no response and so can never be challenged. The credentials that let the INVITE
    // through have to be in it from the start.
    sip_copy_proxy_authorizations(raw, invite->orig_request);
    *out = ack.release();
    return 0;
}

// Sends the given ACK, or builds one when raw is null, and takes ownership of raw in either case.
int sipstack_call_send_ack(int did, osip_message_t *raw)
{
    SipMessagePtr ack(raw);
    if (did <= 0)
        return SIPSTACK_BADARG;
    SipCall *call = nullptr;
    SipDialog *dialog = nullptr;
    if (find_call_dialog(did, &call, &dialog) != 0)
        return SIPSTACK_NOTFOUND;
    if (!ack) {
        osip_message_t *built = nullptr;
        int rc = sipstack_call_build_ack(did, &built);
        if (rc != 0)
            return rc;
        ack.reset(built);
    }
    // The ACK to a 2xx belongs to no transaction, so it goes straight to the transport.
    int rc = sipstack_send_direct(ack.get());
    if (dialog->ack)
        osip_message_free(dialog->ack);
    // The dialog now owns the ACK in place of the earlier one, and keeps it even when sending
    // failed. A positive result from the send is reported as 0.
    dialog->ack = ack.release();
    return rc < 0 ? rc : 0;
}

// ---- ending a call ----

int sipstack_call_terminate(int cid, int did)
{
    // Ends a call in the way its state requires: CANCEL for our unanswered INVITE, 603 for an
    // incoming one, otherwise BYE. A positive did chooses the dialog and cid is then ignored; with
    // cid alone no dialog is selected, and only the CANCEL branch can succeed.
    if (cid <= 0 && did <= 0)
        return SIPSTACK_BADARG;
    SipCall *call = nullptr;
    SipDialog *dialog = nullptr;
    if (did > 0) {
        if (find_call_dialog(did, &call, &dialog) != 0)
            return SIPSTACK_NOTFOUND;
    } else if (call_find(cid, &call) != 0) {
        return SIPSTACK_NOTFOUND;
    }
    osip_transaction_t *out_invite = last_outgoing_invite(call, dialog);
    bool confirmed = dialog && dialog->dialog && dialog->dialog->state == DIALOG_CONFIRMED;
    if (!confirmed && out_invite && out_invite->orig_request) {
        int code = sip_tr_answer_code(out_invite);
        // SIP allows a CANCEL only after a provisional answer and before the final one. An INVITE
        // at 180 is cancelled here, one already answered with 200 goes on to the BYE.
        if (code >= 100 && code <= 199) {
            osip_message_t *raw = nullptr;
            int rc = build_cancel_request(&raw, out_invite->orig_request);
            if (rc != 0)
                return rc;
            SipMessagePtr cancel(raw);
            osip_transaction_t *tr = nullptr;
            rc = sipstack_transaction_init(&tr, NICT, g_sipstack.osip, raw);
            if (rc != 0)
                return rc;
            // The CANCEL has no owner in the call, so the garbage list holds its transaction until
            // it can be freed.
            osip_list_add(&g_sipstack.garbage, tr, 0);
            rc = sip_transaction_hand(tr, std::move(cancel));
            sipstack_wakeup();
            // 1 tells the caller that a CANCEL went out and the INVITE's final answer is still to
            // come; the BYE path returns 0.
            return rc != 0 ? rc : 1;
        }
    }
    // Without a dialog there is nobody to send a BYE to. This also catches our INVITE while it has
    // no provisional answer yet.
    if (!dialog || !dialog->dialog)
        return SIPSTACK_WRONGSTATE;
    if (!out_invite) {
        osip_transaction_t *in_invite = last_incoming_invite(call, dialog);
        if (in_invite && in_invite->orig_request) {
            int code = sip_tr_answer_code(in_invite);
            if (code >= 100 && code <= 199) {
                int rc = answer_invite(call, dialog, 603, nullptr, 1);
                // An INVITE without a To tag was opening the call, so the 603 ends everything.
                // With a To tag it was a re-INVITE in a standing dialog, which still needs its
                // BYE.
                if (!sip_to_tag(in_invite->orig_request))
                    return rc;
            }
        }
    }
    osip_message_t *raw = nullptr;
    int rc = build_bye_request(&raw, dialog->dialog);
    if (rc != 0)
        return rc;
    SipMessagePtr bye(raw);
    const char *proto = transport_text();
    osip_via_t *via = sip_top_via(raw);
    // The BYE's Via has to name the transport now in use, whatever the builder put there.
    if (via && via->protocol && strcasecmp(via->protocol, proto) != 0) {
        osip_free(via->protocol);
        via->protocol = osip_strdup(proto);
    }
    sipstack_add_authentication_information(raw, nullptr);
    osip_transaction_t *tr = nullptr;
    rc = sipstack_transaction_init(&tr, NICT, g_sipstack.osip, raw);
    if (rc != 0)
        return rc;
    osip_list_add(&dialog->out_transactions, tr, 0);
    sip_owners_attach(tr, call, dialog, nullptr, nullptr);
    rc = sip_transaction_hand(tr, std::move(bye));
    // The SIP dialog ends with the BYE, even if the hand-over failed. The SipDialog record stays,
    // because the BYE's transaction still refers to it. A second call with the same did then stops
    // at the check for a missing dialog.
    osip_dialog_free(dialog->dialog);
    dialog->dialog = nullptr;
    sipstack_update();
    sipstack_wakeup();
    return rc != 0 ? rc : 0;
}

// ---- Replaces ----

int sipstack_call_find_by_replaces(const char *replaces)
{
    // Finds the call that a Replaces value points to and returns the call's id, not the dialog's.
    // In "abc;to-tag=1;from-tag=2" the Call-ID is "abc" and the tags are "1" and "2"; the order of
    // the parameters does not matter.
    if (!replaces)
        return SIPSTACK_MISSING;
    const char *to_tag = strstr(replaces, "to-tag=");
    const char *from_tag = strstr(replaces, "from-tag=");
    if (!to_tag || !from_tag)
        return SIPSTACK_MISSING;
    // A value runs to the next semicolon, or to the end of the text for the last parameter.
    auto param_value = [](const char *start) {
        const char *end = strchr(start, ';');
        return end ? std::string(start, end) : std::string(start);
    };
    std::string to = param_value(to_tag + strlen("to-tag="));
    std::string from = param_value(from_tag + strlen("from-tag="));
    const char *semi = strchr(replaces, ';');
    std::string call_id = semi ? std::string(replaces, semi) : std::string(replaces);
    bool early_only = strstr(replaces, "early-only") != nullptr;
    for (SipCall *c = g_sipstack.calls; c; c = c->next) {
        for (SipDialog *d = c->dialogs; d; d = d->next) {
            osip_dialog_t *od = d->dialog;
            if (!od || !od->call_id || call_id != od->call_id)
                continue;
            // A tag the dialog does not have counts as empty text, so it matches only an empty tag
            // in the header.
            const char *local = od->local_tag ? od->local_tag : "";
            const char *remote = od->remote_tag ? od->remote_tag : "";
            // The tags may be given from either side's view, so both pairings count. One matching
            // tag is not enough.
            if (!((to == local && from == remote) || (to == remote && from == local)))
                continue;
            // early-only asks for a call that is not answered yet, so a confirmed dialog is
            // refused instead of being replaced.
            if (od->state == DIALOG_CONFIRMED && early_only)
                return SIPSTACK_WRONGSTATE;
            // An incoming call that is still ringing cannot be replaced; among early dialogs only
            // those we started qualify.
            if (od->state == DIALOG_EARLY && od->type == CALLEE)
                return SIPSTACK_BADARG;
            return c->id;
        }
    }
    return SIPSTACK_NOTFOUND;
}

// ---- retry of a call's request ----

namespace {

// After a 3xx: the request goes to the first Contact of the answer on our transport.
int redirect_request(osip_message_t *request, osip_message_t *answer)
{
    // Takes the first Contact whose transport matches ours. A Contact without the parameter counts
    // as UDP, so on TCP it is passed over and one with transport=tcp is chosen. Without a match
    // there is no retry.
    osip_contact_t *target = nullptr;
    for (int pos = 0; !osip_list_eol(&answer->contacts, pos); pos++) {
        auto *c = static_cast<osip_contact_t *>(osip_list_get(&answer->contacts, pos));
        if (!c || !c->url)
            continue;
        const char *transport = sip_param(&c->url->url_params, "transport");
        if (strcasecmp(transport ? transport : "udp", transport_text()) == 0) {
            target = c;
            break;
        }
    }
    if (!target)
        return SIPSTACK_MISSING;
    // For a request that opens a dialog, the first Route decides where it is sent. When the target
    // has the same host but adds maddr, that Route is dropped so that it no longer decides.
    if (request->req_uri && request->req_uri->host && target->url->host &&
        strcasecmp(request->req_uri->host, target->url->host) == 0 &&
        sip_has_param(&target->url->url_params, "maddr") && !sip_to_tag(request)) {
        osip_route_t *route = nullptr;
        if (osip_message_get_route(request, 0, &route) >= 0 && route) {
            osip_list_remove(&request->routes, 0);
            // Removing an entry only unlinks it from the list, so the route has to be freed
            // separately.
            osip_route_free(route);
        }
    }
    osip_uri_t *uri = nullptr;
    // The target belongs to the answer, which stays with the old transaction, so the request needs
    // its own copy. The old address is freed only after the copy has worked.
    int rc = osip_uri_clone(target->url, &uri);
    if (rc != 0)
        return rc;
    osip_uri_free(request->req_uri);
    request->req_uri = uri;
    // Diversion headers of the answer, in order, at the front of the request's headers.
    int count = 0;
    for (int pos = 0;; pos++) {
        osip_header_t *h = sip_header(answer, "diversion", pos);
        if (!h)
            break;
        osip_header_t *copy = nullptr;
        if (osip_header_clone(h, &copy) != 0)
            return SIPSTACK_NOMEM;
        // The rising position keeps the order: A and B land at 0 and 1, ahead of the existing
        // headers. Inserting both at 0 would turn them round.
        osip_list_add(&request->headers, copy, count++);
    }
    return 0;
}

// After a 422: Session-Expires takes the answer's Min-SE value.
int apply_min_se(osip_message_t *request, osip_message_t *answer)
{
    // The peer found the session interval too small. With "Session-Expires: 90;refresher=uac" and
    // "Min-SE: 1800" the retry carries "1800;refresher=uac" and a Min-SE of 1800. Only the number
    // is replaced, its parameters stay.
    osip_header_t *se = sip_header(request, "session-expires");
    if (!se)
        se = sip_header(request, "x");
    osip_header_t *min_se = sip_header(answer, "min-se");
    if (!se || !se->hvalue || !min_se || !min_se->hvalue)
        return SIPSTACK_MISSING;
    osip_content_disposition_t *se_value = nullptr, *min_value = nullptr;
    // Stays the result when either header cannot be parsed or has no value.
    int rc = SIPSTACK_MISSING;
    if (osip_content_disposition_init(&se_value) == 0 && osip_content_disposition_init(&min_value) == 0 &&
        osip_content_disposition_parse(se_value, se->hvalue) == 0 &&
        osip_content_disposition_parse(min_value, min_se->hvalue) == 0 && se_value->element &&
        min_value->element) {
        osip_free(se_value->element);
        se_value->element = osip_strdup(min_value->element);
        char *text = nullptr;
        if (osip_content_disposition_to_str(se_value, &text) == 0 && text) {
            osip_free(se->hvalue);
            // The header takes over the new text, so it is not freed here.
            se->hvalue = text;
            rc = sip_replace_header(request, "Min-SE", min_value->element);
        } else {
            rc = SIPSTACK_NOMEM;
        }
    }
    if (se_value)
        osip_content_disposition_free(se_value);
    if (min_value)
        osip_content_disposition_free(min_value);
    return rc;
}

} // namespace

// Sends a refused request of a call again, adapted to the answer: a new target for 3xx, a longer
// session for 422, credentials for 401 or 407. When tr is the call's own outgoing INVITE, the
// dialog passed in is freed, and the caller must not use it afterwards.
int sipstack_call_retry_request(SipCall *call, SipDialog *dialog, osip_transaction_t *tr)
{
    if (!call || !tr || !tr->orig_request || !tr->last_response)
        return SIPSTACK_BADARG;
    SipMessagePtr request = sip_message_clone(tr->orig_request);
    if (!request)
        return SIPSTACK_NOMEM;
    if (!sip_top_via(request.get()) || sip_cseq_number(request.get()) < 0)
        return SIPSTACK_MISSING;
    osip_message_t *answer = tr->last_response;
    int code = answer->status_code;
    int rc;
    if (code >= 300 && code <= 399 && (rc = redirect_request(request.get(), answer)) != 0)
        return rc;
    // Credentials from the first attempt must not travel beside the ones added below.
    sip_remove_authorizations(request.get());
    // The retry is a new request and needs a higher number, so CSeq 1 becomes 2. The dialog's
    // counter is raised too, which keeps later requests above it.
    sip_set_cseq_number(request.get(), sip_cseq_number(request.get()) + 1);
    if (dialog && dialog->dialog)
        dialog->dialog->local_cseq++;
    // With the old branch the server would treat the retry as a retransmission and repeat its
    // refusal.
    sipstack_renew_branch(request.get());
    if (code == 422 && (rc = apply_min_se(request.get(), answer)) != 0)
        return rc;
    // Only 401 and 407 carry a challenge to answer; for other codes stored credentials are all
    // there is to add.
    sipstack_add_authentication_information(request.get(), (code == 401 || code == 407) ? answer : nullptr);
    osip_transaction_t *fresh = nullptr;
    rc = sipstack_transaction_init(&fresh, MSG_IS_INVITE(request.get()) ? ICT : NICT, g_sipstack.osip,
                                   request.get());
    if (rc != 0)
        return rc;
    // The call's first INVITE starts over. Its old transaction goes to the garbage list, and the
    // dialog from the failed attempt is removed, since the new attempt sets up its own with a new
    // remote tag.
    if (tr == call->out_invite) {
        sip_move_to_garbage(tr);
        call->out_invite = fresh;
        if (dialog) {
            // The order matters: the dialog is detached and unlinked while it still exists, then
            // freed. The pointer is cleared so that the new transaction is not attached to freed
            // memory.
            detach_dialog_from_call(call, dialog);
            sip_list_unlink(call->dialogs, dialog);
            dialog_free(dialog);
            dialog = nullptr;
        }
    } else {
        // A request other than the call's own INVITE has to go into a dialog's list. Without a
        // dialog nothing would hold the new transaction, so it is freed again.
        if (!dialog) {
            osip_transaction_free(fresh);
            return SIPSTACK_BADARG;
        }
        osip_list_add(&dialog->out_transactions, fresh, 0);
    }
    sip_owners_attach(fresh, call, dialog, nullptr, nullptr);
    rc = sip_transaction_hand(fresh, std::move(request));
    sipstack_update();
    sipstack_wakeup();
    return rc;
}

// Retries the call's latest outgoing INVITE, for at most three successful retries per call. Each
// failure is reported as SIPSTACK_FAILED, whatever its cause.
int sipstack_call_retry_session_timer(int cid, int did)
{
    SipCall *call = nullptr;
    if (call_find(cid, &call) != 0)
        return SIPSTACK_FAILED;
    SipCall *owner = nullptr;
    SipDialog *dialog = nullptr;
    // A did that is unknown or belongs to another call is not an error; the search then goes on
    // with the call alone.
    if (did > 0 && (find_call_dialog(did, &owner, &dialog) != 0 || owner != call))
        dialog = nullptr;
    osip_transaction_t *tr = last_outgoing_invite(call, dialog);
    // Counts of 0, 1 and 2 let a retry through, 3 stops it. This ends the exchange with a peer
    // that keeps refusing.
    if (tr == nullptr || call->retry_count >= 3)
        return SIPSTACK_FAILED;
    if (sipstack_call_retry_request(call, dialog, tr) != 0)
        return SIPSTACK_FAILED;
    // Only a retry that was handed over counts. The call record is still valid here, because the
    // retry frees at most the dialog.
    call->retry_count++;
    return SIPSTACK_OK;
}

// Every received SIP text: handed to its transaction when libosip2 finds one, otherwise dispatched by
// the stack: new requests get a server transaction and go to their call, dialog or subscription, or are
// refused with a fixed answer; stray 2xx answers to our INVITE are acknowledged (and ended).
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include "sip_api.h"
#include "sipstack/sip_body_guard.h"
#include "sip_builder.h"
#include "sip_context.h"
#include "sip_event.h"
#include "sip_osip_util.h"
#include "sip_released_invites.h"
#include "sipstack_log.h"
#include "sipstack_hooks.h"

namespace {

// Takes a received text from parsing to its owner. handle_incoming_message parses and checks it
// and offers it to libosip2; what no transaction takes goes on under the stack lock, requests to
// process_new_request and responses to process_stray_response. A request other than an ACK first
// gets a server transaction, because even a refusal is sent through one, and is then tried as a
// CANCEL, in the dialogs of the calls, as a new call, and last in subscriptions and notifications.
// The lists in g_sipstack are the shared state: a transaction ends up on a dialog, as a record's
// first one, or on the garbage list.
std::atomic<SipNotifyBodyCheck> g_notify_body_check{nullptr};

// True once a final answer was given: libosip2 completes an INVITE server transaction on 300 to
// 699 and terminates it on a 2xx. Such an INVITE can no longer be cancelled and no longer blocks a
// re-INVITE.
bool finished_invite(osip_transaction_t *tr)
{
    return tr && (tr->state == IST_COMPLETED || tr->state == IST_CONFIRMED || tr->state == IST_TERMINATED);
}

// Builds an answer to the transaction's request and hands it over: Content-Length 0, and a 500 carries
// Retry-After 10.
int send_default_answer(SipDialog *dialog, osip_transaction_t *tr, osip_message_t *request, int status,
                        const char *reason)
{
    osip_message_t *raw = nullptr;
    int rc = build_response_default(&raw, dialog ? dialog->dialog : nullptr, status, request);
    if (rc != 0)
        return rc;
    // From here the answer has an owner, which is moved into the transaction below; raw must not
    // be used after that.
    SipMessagePtr answer(raw);
    if (reason) {
        osip_free(raw->reason_phrase);
        raw->reason_phrase = osip_strdup(reason);
    }
    osip_message_set_content_length(raw, "0");
    if (status == 500)
        osip_message_set_header(raw, "Retry-After", "10");
    rc = sip_transaction_hand(tr, std::move(answer));
    sipstack_wakeup();
    return rc;
}

// For requests that no dialog keeps. The garbage list takes the transaction but does not end it at
// once, so the answer can still be handed to it afterwards. A failure to build the answer is not
// reported.
void refuse(SipDialog *dialog, osip_transaction_t *tr, osip_message_t *request, int status,
            const char *reason = nullptr)
{
    sip_move_to_garbage(tr);
    send_default_answer(dialog, tr, request, status, reason);
}

// An answer that establishes a dialog (101), with Contact.
int dialog_answer(osip_message_t *request, int status, SipMessagePtr &out)
{
    osip_message_t *raw = nullptr;
    int rc = build_response_default(&raw, nullptr, status, request);
    if (rc != 0)
        return rc;
    // Owned before it is completed, so that a failure in the next step still frees it through out.
    out.reset(raw);
    osip_message_set_content_length(raw, "0");
    return complete_answer_that_establish_a_dialog(raw, request);
}

// A CANCEL repeats the branch of the INVITE it cancels, so equal branches decide alone. If only
// one side has a branch they cannot belong together; if neither has, Call-ID, tags and Via are
// compared as for senders older than RFC 3261.
bool match_cancel_invite(osip_transaction_t *invite, osip_message_t *cancel)
{
    osip_message_t *req = invite ? invite->orig_request : nullptr;
    if (!req)
        return false;
    const char *a = sip_via_branch(req);
    const char *b = sip_via_branch(cancel);
    if (a && b)
        return strcmp(a, b) == 0;
    if (a || b)
        return false;
    osip_via_t *va = sip_top_via(req);
    osip_via_t *vb = sip_top_via(cancel);
    return va && vb && osip_call_id_match(req->call_id, cancel->call_id) == 0 &&
           osip_to_tag_match(req->to, cancel->to) == 0 && osip_from_tag_match(req->from, cancel->from) == 0 &&
           osip_via_match(va, vb) == 0;
}

void process_cancel(osip_transaction_t *tr, osip_message_t *req)
{
    SipCall *call = nullptr;
    SipDialog *dialog = nullptr;
    osip_transaction_t *invite = nullptr;
    // The first INVITE of a call is held in in_invite and not on a dialog's list, so it is
    // searched here; re-INVITEs are found by the second search.
    for (SipCall *c = g_sipstack.calls; c && !invite; c = c->next) {
        if (match_cancel_invite(c->in_invite, req)) {
            invite = c->in_invite;
            call = c;
            dialog = c->dialogs;
        }
    }
    for (SipCall *c = g_sipstack.calls; c && !invite; c = c->next) {
        for (SipDialog *d = c->dialogs; d && !invite; d = d->next) {
            for (int pos = 0; !osip_list_eol(&d->in_transactions, pos); pos++) {
                auto *t = static_cast<osip_transaction_t *>(osip_list_get(&d->in_transactions, pos));
                if (t->ctx_type == IST && match_cancel_invite(t, req)) {
                    invite = t;
                    call = c;
                    dialog = d;
                    break;
                }
            }
        }
    }
    if (!invite) {
        refuse(nullptr, tr, req, 481);
        return;
    }
    // Too late to cancel: the INVITE has its final answer, which stays as it is.
    if (finished_invite(invite)) {
        if (dialog)
            osip_list_add(&dialog->in_transactions, tr, 0);
        else
            sip_move_to_garbage(tr);
        send_default_answer(dialog, tr, req, 481, nullptr);
        return;
    }
    // Two requests are open and each gets its own answer: 200 for the CANCEL here, 487 for the
    // INVITE at the end. If the first cannot be given, the INVITE is left untouched.
    if (send_default_answer(dialog, tr, req, 200, nullptr) != 0) {
        sip_move_to_garbage(tr);
        return;
    }
    if (dialog)
        osip_list_add(&dialog->in_transactions, tr, 0);
    else
        sip_move_to_garbage(tr);
    sip_owners_attach(tr, call, dialog, nullptr, nullptr);
    send_default_answer(dialog, invite, invite->orig_request, 487, nullptr);
}

void process_new_invite(osip_transaction_t *tr, osip_message_t *req)
{
    // No dialog matched this request, so a To tag names one that does not exist here.
    if (sip_to_tag(req)) {
        refuse(nullptr, tr, req, 481);
        sipstack_update();
        return;
    }
    SipCall *call = call_new();
    if (!call) {
        sip_move_to_garbage(tr);
        return;
    }
    sip_list_push(g_sipstack.calls, call);
    SipMessagePtr answer;
    SipDialog *dialog = nullptr;
    // The 101 is built before the dialog because the dialog is made from the request and this
    // answer together.
    if (dialog_answer(req, 101, answer) != 0 || dialog_new_server(&dialog, req, answer.get()) != 0) {
        sip_move_to_garbage(tr);
        return;
    }
    sip_list_push(call->dialogs, dialog);
    sip_owners_attach(tr, call, dialog, nullptr, nullptr);
    sip_transaction_hand(tr, std::move(answer));
    // The ids are given before the event below, which reports the new call and dialog to the
    // application.
    sipstack_update();
    // process_cancel and the check for merged requests in process_new_request find the call's
    // first INVITE through this field.
    call->in_invite = tr;
    osip_ist_execute(g_sipstack.osip);
    report_call_event(SIP_EVENT_CALL_NEW, call, dialog, tr);
    sipstack_wakeup();
}

// Gives no final answer; the event leaves that open. The transaction goes on the dialog's list,
// where process_cancel looks for a re-INVITE.
void process_reinvite(SipCall *call, SipDialog *dialog, osip_transaction_t *tr)
{
    sip_owners_attach(tr, call, dialog, nullptr, nullptr);
    osip_list_add(&dialog->in_transactions, tr, 0);
    osip_ist_execute(g_sipstack.osip);
    report_call_event(SIP_EVENT_CALL_ACK_NEEDED_REINVITE, call, dialog, tr);
}

// An ACK has no transaction of its own, so the event carries the INVITE's. Dropping the stored 200
// OK and its count ends the resending, which goes on only while no ACK has come.
void process_ack(SipCall *call, SipDialog *dialog, osip_message_t *ack)
{
    osip_transaction_t *invite = last_incoming_invite(call, dialog);
    SipEvent *ev = sipstack_event_init_for_call(SIP_EVENT_CALL_ACK, call, dialog, invite);
    // The event needs its own copy, because process_new_request frees the received ACK on return.
    if (ev && !ev->ack)
        ev->ack = sip_message_clone(ack).release();
    report_event(ev);
    dialog->resend_count = 0;
    if (dialog->stored_200ok)
        osip_message_free(dialog->stored_200ok);
    dialog->stored_200ok = nullptr;
}

// Answers 200 and ends the dialog. The answer is built first because it needs the libosip2 dialog,
// which is freed here; the SipDialog stays in the call with a null dialog, and the searches skip
// it from then on.
void process_bye(SipCall *call, SipDialog *dialog, osip_transaction_t *tr, osip_message_t *req)
{
    sip_owners_attach(tr, call, nullptr, nullptr, nullptr);
    osip_message_t *raw = nullptr;
    if (build_response_default(&raw, dialog->dialog, 200, req) != 0) {
        sip_move_to_garbage(tr);
        return;
    }
    SipMessagePtr answer(raw);
    osip_message_set_content_length(raw, "0");
    osip_list_add(&dialog->in_transactions, tr, 0);
    if (dialog->dialog)
        osip_dialog_free(dialog->dialog);
    dialog->dialog = nullptr;
    sip_transaction_hand(tr, std::move(answer));
    // The 200 is processed before the two events, first the BYE as a message and then the end of
    // the call.
    osip_nist_execute(g_sipstack.osip);
    report_call_event(SIP_EVENT_CALL_MESSAGE_NEW, call, dialog, tr);
    report_call_event(SIP_EVENT_CALL_CLOSED, call, dialog, tr);
    sipstack_update();
    sipstack_wakeup();
}

// The request is only filed under its dialog; no answer is given here.
void attach_in_dialog_request(SipCall *call, SipDialog *dialog, osip_transaction_t *tr)
{
    osip_list_add(&dialog->in_transactions, tr, 0);
    sip_owners_attach(tr, call, dialog, nullptr, nullptr);
    sipstack_wakeup();
}

void process_new_subscribe(osip_transaction_t *tr, osip_message_t *req)
{
    if (sip_to_tag(req)) {
        refuse(nullptr, tr, req, 481);
        sipstack_update();
        return;
    }
    SipNotification *n = nullptr;
    if (notification_new(&n, req) != 0) {
        refuse(nullptr, tr, req, 400);
        return;
    }
    SipMessagePtr answer;
    SipDialog *dialog = nullptr;
    if (dialog_answer(req, 101, answer) != 0 || dialog_new_server(&dialog, req, answer.get()) != 0) {
        sip_move_to_garbage(tr);
        // The notification is not on the global list yet, so nobody else would free it.
        notification_free(n);
        return;
    }
    sip_list_push(n->dialogs, dialog);
    sip_owners_attach(tr, nullptr, dialog, nullptr, n);
    sip_transaction_hand(tr, std::move(answer));
    sip_list_push(g_sipstack.notifications, n);
    n->initial = tr;
    sipstack_update();
    sipstack_wakeup();
}

void refresh_incoming_subscription(SipNotification *n, SipDialog *dialog, osip_transaction_t *tr,
                                   osip_message_t *req)
{
    notification_set_expiry(n, req);
    // An expiry that is not in the future is how a subscriber ends its subscription, so it is
    // marked as terminated. The SUBSCRIBE is kept on the dialog and not answered here.
    if (n->expiry <= sipstack_time_s()) {
        n->state = SIP_SUBSCRIPTION_TERMINATED;
        n->reason = SIP_REASON_TIMEOUT;
    }
    sip_owners_attach(tr, nullptr, dialog, nullptr, n);
    osip_list_add(&dialog->in_transactions, tr, 0);
    sipstack_wakeup();
}

// Checks the NOTIFY, answers it and takes over the state it names. When that state is terminated,
// sub and its dialogs are gone on return, so callers must not touch them afterwards.
void process_notify(SipSubscription *sub, SipDialog *dialog, osip_transaction_t *tr, osip_message_t *req)
{
    if (!dialog) {
        refuse(nullptr, tr, req, 500, "Internal SIP Error");
        return;
    }
    const char *state = sip_header_value(req, "subscription-state");
    if (!state || !state[0]) {
        refuse(dialog, tr, req, 400);
        return;
    }
    // Loaded once, so that the test and the call use the same pointer even if the check is
    // replaced meanwhile.
    SipNotifyBodyCheck check = g_notify_body_check.load();
    if (check && !check(req)) {
        refuse(dialog, tr, req, 400);
        return;
    }
    osip_message_t *raw = nullptr;
    // Built before the state changes, so that a failure here leaves the subscription as it was.
    if (build_response_default(&raw, dialog->dialog, 200, req) != 0) {
        refuse(dialog, tr, req, 500, "Internal SIP Error");
        return;
    }
    SipMessagePtr answer(raw);
    osip_message_set_content_length(raw, "0");
    // Only the start is compared, since parameters may follow, as in "active;expires=600". An
    // unknown state is answered 200 as well and changes nothing.
    if (strncasecmp(state, "active", 6) == 0)
        sub->state = SIP_SUBSCRIPTION_ACTIVE;
    if (strncasecmp(state, "pending", 7) == 0)
        sub->state = SIP_SUBSCRIPTION_PENDING;
    if (strncasecmp(state, "terminated", 10) != 0) {
        sip_owners_attach(tr, nullptr, dialog, sub, nullptr);
        osip_list_add(&dialog->in_transactions, tr, 0);
        sip_transaction_hand(tr, std::move(answer));
    } else {
        sub->state = SIP_SUBSCRIPTION_TERMINATED;
        // The transaction runs now, while it still names the subscription: its callback reports the NOTIFY
        // (event 43, with a copy of it) once, and no later callback takes it for a request outside calls.
        sip_owners_attach(tr, nullptr, dialog, sub, nullptr);
        sip_transaction_hand(tr, std::move(answer));
        osip_nist_execute(g_sipstack.osip);
        // The transaction leaves for the garbage list before the subscription is freed, so it does
        // not go down with it.
        sip_move_to_garbage(tr);
        sip_list_unlink(g_sipstack.subscriptions, sub);
        subscription_free(sub);
    }
    sipstack_wakeup();
}

// Prefers a SUBSCRIBE sent within a dialog over the first one of the subscription; null if there
// is neither.
osip_transaction_t *last_subscribe_of(SipSubscription *s)
{
    for (SipDialog *d = s->dialogs; d; d = d->next)
        if (osip_transaction_t *tr = first_with_method(&d->out_transactions, "SUBSCRIBE"))
            return tr;
    return s->initial;
}

// Finds the subscription of a NOTIFY that matches no dialog, for example one that overtakes the
// answer to the SUBSCRIBE. The roles are reversed, so our From tag must come back as its To tag.
// Each non-zero result just means no match to the caller.
int match_notify_subscription(SipSubscription *s, osip_message_t *notify)
{
    osip_transaction_t *tr = last_subscribe_of(s);
    if (!tr || !tr->orig_request)
        return SIPSTACK_NOTFOUND;
    if (sip_cseq_number(notify) < 0 || !notify->to)
        return SIPSTACK_MISSING;
    if (!sip_call_id_equal(tr->orig_request, notify))
        return SIPSTACK_FAILED;
    const char *from_tag = sip_from_tag(tr->orig_request);
    const char *to_tag = sip_to_tag(notify);
    if (!from_tag || !to_tag)
        return SIPSTACK_MISSING;
    return strcmp(from_tag, to_tag) == 0 ? 0 : SIPSTACK_FAILED;
}

// Looks in both directions: either side may have ended the call.
bool has_bye(SipDialog *d)
{
    return first_with_method(&d->in_transactions, "BYE") || first_with_method(&d->out_transactions, "BYE");
}

// Without a transaction nothing is pending, so a first request passes.
bool subscription_pending(osip_transaction_t *tr)
{
    // A request still waiting for its final answer.
    return tr && !sip_tr_finished(tr);
}

// Tries the dialogs of our own subscriptions, then those of the notifications we serve, then a new
// SUBSCRIBE, and for a NOTIFY at last the subscriptions without a matching dialog. The order
// matters: a request inside a dialog must not start a new record.
void process_outside_calls(osip_transaction_t *tr, osip_message_t *req)
{
    bool notify = MSG_IS_NOTIFY(req);
    for (SipSubscription *s = g_sipstack.subscriptions; s; s = s->next) {
        for (SipDialog *d = s->dialogs; d; d = d->next) {
            if (!d->dialog || osip_dialog_match_as_uas(d->dialog, req) != 0)
                continue;
            if (MSG_IS_MESSAGE(req) || !notify) {
                refuse(d, tr, req, 501);
                return;
            }
            // One NOTIFY at a time: the next is put off until the earlier one has its final
            // answer.
            if (subscription_pending(first_with_method(&d->in_transactions, "NOTIFY"))) {
                refuse(d, tr, req, 500, "Retry Later");
                return;
            }
            // Done after the two refusals above, so those leave the dialog's CSeq and target
            // unchanged.
            osip_dialog_update_osip_cseq_as_uas(d->dialog, req);
            if (osip_list_size(&req->contacts) > 0) {
                osip_contact_t *contact = static_cast<osip_contact_t *>(osip_list_get(&req->contacts, 0));
                osip_contact_t *copy = nullptr;
                // Later requests in the dialog go to this Contact. It is copied first, so a failed
                // copy keeps the old target.
                if (contact && osip_contact_clone(contact, &copy) == 0) {
                    osip_contact_free(d->dialog->remote_contact_uri);
                    d->dialog->remote_contact_uri = copy;
                }
            }
            process_notify(s, d, tr, req);
            return;
        }
    }
    if (!notify) {
        for (SipNotification *n = g_sipstack.notifications; n; n = n->next) {
            for (SipDialog *d = n->dialogs; d; d = d->next) {
                if (!d->dialog || osip_dialog_match_as_uas(d->dialog, req) != 0)
                    continue;
                if (!MSG_IS_SUBSCRIBE(req)) {
                    refuse(d, tr, req, 501);
                    return;
                }
                if (subscription_pending(notification_last_subscribe(n, d))) {
                    refuse(d, tr, req, 500, "Retry Later");
                    return;
                }
                osip_dialog_update_osip_cseq_as_uas(d->dialog, req);
                refresh_incoming_subscription(n, d, tr, req);
                return;
            }
        }
        if (MSG_IS_SUBSCRIBE(req)) {
            process_new_subscribe(tr, req);
            return;
        }
        // OPTIONS, MESSAGE, REFER ...: the application answers after the event.
        sip_move_to_garbage(tr);
        sipstack_wakeup();
        return;
    }
    for (SipSubscription *s = g_sipstack.subscriptions; s; s = s->next) {
        if (match_notify_subscription(s, req) != 0)
            continue;
        SipDialog *d = nullptr;
        // Not null here: match_notify_subscription has just found this transaction and its
        // request.
        osip_transaction_t *subscribe = last_subscribe_of(s);
        if (dialog_new_client(&d, req) != 0)
            return; // the NOTIFY is left alone
        // The dialog was made from the far end's request, which does not tell our own numbering;
        // it goes on from the SUBSCRIBE, so that a refresh does not fall back to a lower CSeq.
        d->dialog->local_cseq = sip_cseq_number(subscribe->orig_request);
        sip_list_push(s->dialogs, d);
        sipstack_update();
        process_notify(s, d, tr, req);
        return;
    }
    sip_move_to_garbage(tr);
}

// Handles a request whose dialog belongs to a call. tr is null for an ACK and for nothing else,
// which is why the branches that an ACK can reach test it or do without it.
void process_in_call_dialog(SipCall *call, SipDialog *d, osip_transaction_t *tr, osip_message_t *req)
{
    bool bye = MSG_IS_BYE(req);
    if (!bye && has_bye(d)) {
        if (tr)
            refuse(d, tr, req, 481);
        return;
    }
    // An ACK repeats the number of its INVITE. Taking it would set the dialog back: after INVITE
    // 10 and INFO 11, a late ACK 10 would make the next number 11 look new again.
    if (!MSG_IS_ACK(req) && d->dialog) {
        int cseq = sip_cseq_number(req);
        if (cseq >= 0)
            d->dialog->remote_cseq = cseq;
    }
    if (MSG_IS_INVITE(req)) {
        osip_transaction_t *in = last_incoming_invite(call, d);
        osip_transaction_t *out = last_outgoing_invite(call, d);
        // A second INVITE has to wait for the final answer to the first; the 500 tells the sender
        // when to try again through its Retry-After.
        if (in && in != tr && !finished_invite(in)) {
            refuse(d, tr, req, 500, "Retry Later");
            return;
        }
        // Both sides sent an INVITE at the same time. 491 makes the far end retry later, as RFC
        // 3261 lays down for this case.
        if (out && out->state != ICT_COMPLETED && out->state != ICT_TERMINATED) {
            refuse(d, tr, req, 491);
            return;
        }
        osip_contact_t *contact = static_cast<osip_contact_t *>(osip_list_get(&req->contacts, 0));
        osip_contact_t *copy = nullptr;
        if (contact && d->dialog && osip_contact_clone(contact, &copy) == 0) {
            osip_contact_free(d->dialog->remote_contact_uri);
            d->dialog->remote_contact_uri = copy;
        }
        process_reinvite(call, d, tr);
        return;
    }
    if (bye) {
        if (!sip_to_tag(req)) {
            refuse(d, tr, req, 481, "Missing tags in BYE");
            return;
        }
        // Only the far end's BYEs count, so one that crosses our own is still accepted.
        if (first_with_method(&d->in_transactions, "BYE")) {
            refuse(d, tr, req, 500, "Call Already Terminated");
            return;
        }
        process_bye(call, d, tr, req);
        return;
    }
    if (MSG_IS_ACK(req)) {
        process_ack(call, d, req);
        return;
    }
    attach_in_dialog_request(call, d, tr);
}

// Except for an ACK, the transaction owns evt and req once it has been created, so each later way
// out refuses, keeps or disposes of tr and never frees evt. An ACK has no transaction, and its
// event is freed here.
void process_new_request(osip_event_t *evt, int sock)
{
    osip_message_t *req = evt->sip;
    osip_transaction_t *tr = nullptr;
    bool ack = MSG_IS_ACK(req);
    if (!ack) {
        if (sipstack_transaction_init(&tr, MSG_IS_INVITE(req) ? IST : NIST, g_sipstack.osip, req) != 0) {
            osip_event_free(evt);
            return;
        }
        // The answers leave through the socket on which the request came in.
        osip_transaction_set_in_socket(tr, sock);
        osip_transaction_set_out_socket(tr, sock);
        evt->transactionid = tr->transactionid;
        osip_transaction_add_event(tr, evt); // the transaction owns the request from here
    }
    // This must come before the CSeq checks: a CANCEL carries the number of its INVITE and would
    // be dropped there as a retransmission.
    if (MSG_IS_CANCEL(req)) {
        process_cancel(tr, req);
        return;
    }
    SipCall *call = nullptr;
    SipDialog *dialog = nullptr;
    // Only the dialogs of calls are searched here; those of subscriptions and notifications follow
    // in process_outside_calls.
    for (SipCall *c = g_sipstack.calls; c && !dialog; c = c->next)
        for (SipDialog *d = c->dialogs; d; d = d->next)
            if (d->dialog && osip_dialog_match_as_uas(d->dialog, req) == 0) {
                call = c;
                dialog = d;
                break;
            }
    int cseq = sip_cseq_number(req);
    // With 10 as the last number, a 9 is refused with 500, a 10 is a repeat and an 11 goes on. An
    // ACK is exempt since tr is null, and a dialog without a number yet accepts any.
    if (dialog && tr && cseq >= 0 && dialog->dialog && dialog->dialog->remote_cseq > 0) {
        if (cseq < dialog->dialog->remote_cseq) {
            refuse(dialog, tr, req, 500);
            return;
        }
        if (cseq == dialog->dialog->remote_cseq) {
            // The same first INVITE with another branch is no retransmission but a copy that came
            // by a second path. It is refused, so that one call does not ring twice.
            if (MSG_IS_INVITE(req) && !sip_to_tag(req) && call->in_invite && call->in_invite->orig_request) {
                const char *mine = sip_via_branch(req);
                const char *theirs = sip_via_branch(call->in_invite->orig_request);
                if (!mine || !theirs || strcasecmp(mine, theirs) != 0) {
                    refuse(dialog, tr, req, 404);
                    return;
                }
            }
            sipstack_transaction_dispose(tr); // a retransmission: dropped without answer
            return;
        }
    }
    // The 100 stops the far end from resending while the call is worked on. Requests that fail the
    // CSeq checks above do not get it.
    if (MSG_IS_INVITE(req)) {
        osip_message_t *raw = nullptr;
        if (build_response_default(&raw, nullptr, 100, req) != 0) {
            sipstack_transaction_dispose(tr);
            return;
        }
        osip_message_set_content_length(raw, "0");
        sip_transaction_hand(tr, SipMessagePtr(raw));
        sipstack_wakeup();
    }
    if (dialog) {
        process_in_call_dialog(call, dialog, tr, req);
        if (ack)
            osip_event_free(evt);
        return;
    }
    // An ACK is never answered, so one that fits no dialog is just dropped.
    if (ack) {
        osip_event_free(evt);
        return;
    }
    // Both make sense only inside a dialog, and none matched.
    if (MSG_IS_INFO(req) || MSG_IS_BYE(req)) {
        refuse(nullptr, tr, req, 481);
        return;
    }
    if (MSG_IS_INVITE(req)) {
        process_new_invite(tr, req);
        return;
    }
    process_outside_calls(tr, req);
}

// A 2xx whose dialog this phone does not want: an ACK in the dialog that the 2xx makes (with the
// INVITE's Proxy-Authorization headers), then a BYE in it (CSeq the INVITE's plus 5), both straight to the
// transport. Nothing is reported.
void acknowledge_and_end(osip_message_t *resp, const osip_message_t *invite)
{
    SipDialog *temp = nullptr;
    // Without a dialog neither request can be addressed, so nothing is sent.
    if (dialog_new_client(&temp, resp) != 0)
        return;
    osip_message_t *ack = nullptr;
    if (build_in_dialog_request(&ack, "ACK", temp->dialog) == 0) {
        // sipstack_send_direct leaves the message with the caller, so this owner frees it at the
        // end of the block.
        SipMessagePtr owned(ack);
        sip_copy_proxy_authorizations(ack, invite);
        sipstack_send_direct(ack);
    }
    // Raised only after the ACK is built, because an ACK must carry the INVITE's own number, while
    // the BYE needs a higher one.
    temp->dialog->local_cseq += 4;
    osip_message_t *bye = nullptr;
    if (build_bye_request(&bye, temp->dialog) == 0) {
        SipMessagePtr owned(bye);
        sipstack_send_direct(bye);
    }
    dialog_free(temp);
}

// A 2xx ends the client transaction, so its repeats arrive here. A known remote tag means a repeat
// for an existing dialog and gets the stored ACK again; a call known only by our From tag means
// that another branch answered, and that dialog is ended.
void process_stray_response(osip_event_t *evt)
{
    osip_message_t *resp = evt->sip;
    int code = resp->status_code;
    // Only a 2xx to our INVITE (a retransmission, or the answer of a second branch) needs an ACK.
    if (sip_cseq_number(resp) < 0 || !resp->to || !resp->from || code < 200 || code > 299 ||
        !resp->cseq->method || strcasecmp(resp->cseq->method, "INVITE") != 0) {
        osip_event_free(evt);
        return;
    }
    const char *to_tag = sip_to_tag(resp);
    SipCall *call = nullptr;
    SipDialog *dialog = nullptr;
    for (SipCall *c = g_sipstack.calls; c && !call; c = c->next) {
        if (c->id <= 0 || !c->out_invite)
            continue;
        for (SipDialog *d = c->dialogs; d; d = d->next)
            if (d->id > 0 && d->dialog && d->dialog->remote_tag && to_tag &&
                strcmp(d->dialog->remote_tag, to_tag) == 0) {
                call = c;
                dialog = d;
                break;
            }
    }
    // Reached only if no dialog has the To tag. dialog stays null here, which tells the two cases
    // apart below.
    for (SipCall *c = g_sipstack.calls; c && !call; c = c->next) {
        if (c->id <= 0 || !c->out_invite || !c->out_invite->orig_request)
            continue;
        const char *ours = sip_from_tag(c->out_invite->orig_request);
        const char *theirs = sip_from_tag(resp);
        if (ours && theirs && strcmp(ours, theirs) == 0)
            call = c;
    }
    if (call && dialog) {
        // The stored ACK belongs to one INVITE. If it has CSeq 2, a late 200 to INVITE 1 gets no
        // ACK from here.
        if (dialog->ack && sip_cseq_number(dialog->ack) == sip_cseq_number(resp))
            sipstack_send_direct(dialog->ack);
    } else if (call) {
        acknowledge_and_end(resp, call->out_invite->orig_request);
    } else if (const osip_message_t *invite = released_invite_find(resp)) {
        // The answer to a call given up and released meanwhile: the far end must not keep it.
        acknowledge_and_end(resp, invite);
    }
    // Freed last, since the response is still read while the ACK and BYE are built.
    osip_event_free(evt);
}

type_t incoming_kind(osip_message_t *msg)
{
    if (MSG_IS_RESPONSE(msg)) {
        if (MSG_IS_STATUS_1XX(msg))
            return RCV_STATUS_1XX;
        if (MSG_IS_STATUS_2XX(msg))
            return RCV_STATUS_2XX;
        return RCV_STATUS_3456XX;
    }
    if (MSG_IS_INVITE(msg))
        return RCV_REQINVITE;
    if (MSG_IS_ACK(msg))
        return RCV_REQACK;
    return RCV_REQUEST;
}

// The top Via of a received request says where its answers go, and only what the transport saw may
// count: received and maddr values that the sender wrote are dropped (libosip2 would otherwise answer the
// first received, or the maddr), and an rport value is cleared so that the real source port fills it.
void forget_claimed_source(osip_message_t *msg)
{
    osip_via_t *via = sip_top_via(msg);
    if (!via)
        return;
    osip_list_t *params = &via->via_params;
    for (int pos = 0; !osip_list_eol(params, pos);) {
        auto *p = static_cast<osip_generic_param_t *>(osip_list_get(params, pos));
        if (p->gname && (strcasecmp(p->gname, "received") == 0 || strcasecmp(p->gname, "maddr") == 0)) {
            // The next parameter moves into this position, so pos must not advance, or it would be
            // skipped.
            osip_list_remove(params, pos);
            osip_generic_param_free(p);
            continue;
        }
        if (p->gname && strcasecmp(p->gname, "rport") == 0 && p->gvalue) {
            osip_free(p->gvalue);
            p->gvalue = nullptr;
        }
        pos++;
    }
}

// A tag parameter without a value ("From: <sip:a@b>;tag"): libosip2's dialog match compares its value
// as a text and would read through a null pointer.
bool has_empty_tag(osip_from_t *header)
{
    for (int pos = 0; !osip_list_eol(&header->gen_params, pos); pos++) {
        auto *p = static_cast<osip_generic_param_t *>(osip_list_get(&header->gen_params, pos));
        if (p->gname && strcasecmp(p->gname, "tag") == 0 && (!p->gvalue || !p->gvalue[0]))
            return true;
    }
    return false;
}

// A message the transaction layer can match: every header it reads is there, and its tags have values.
bool usable(osip_message_t *msg)
{
    if (!msg->call_id || !msg->call_id->number || !msg->from || !msg->to || !msg->cseq ||
        !msg->cseq->method || !msg->cseq->number || !sip_top_via(msg))
        return false;
    if (has_empty_tag(msg->from) || has_empty_tag(msg->to))
        return false;
    if (MSG_IS_RESPONSE(msg))
        return msg->status_code >= 100 && msg->status_code <= 699;
    return msg->sip_method && msg->req_uri && msg->req_uri->host;
}

} // namespace

// Returns 0 once the message is taken over, even if it is then refused or dropped; other values
// mean that it was not accepted, and nothing is kept of it. The caller keeps text.
int handle_incoming_message(const char *text, size_t len, int sock, const char *host, int port)
{
    if (!text || len == 0 || !g_sipstack.osip)
        return SIPSTACK_BADARG;
    // libosip2 would lose memory on it (sipstack/sip_body_guard.h): dropped as a text it cannot parse.
    if (sip_body_repeats_part_content_type(text, len)) {
        sipstack_log("dropped a message from %s:%d: a part of its multipart body repeats its Content-Type",
                     host ? host : "?", port);
        return OSIP_SYNTAXERROR;
    }
    auto *evt = static_cast<osip_event_t *>(osip_malloc(sizeof(osip_event_t)));
    if (!evt)
        return SIPSTACK_NOMEM;
    memset(evt, 0, sizeof *evt);
    // libosip2 reads up to a terminating zero.
    char *copy = static_cast<char *>(osip_malloc(len + 1));
    if (!copy) {
        osip_free(evt);
        return SIPSTACK_NOMEM;
    }
    memcpy(copy, text, len);
    copy[len] = '\0';
    osip_message_t *msg = nullptr;
    int rc = osip_message_init(&msg);
    if (rc == 0)
        rc = osip_message_parse(msg, copy, len);
    osip_free(copy);
    // libosip2's own negative code is passed on, and a positive one becomes the general failure,
    // so errors stay negative.
    if (rc != 0) {
        if (msg)
            osip_message_free(msg);
        osip_free(evt);
        return rc < 0 ? rc : SIPSTACK_FAILED;
    }
    // Done before libosip2 sees the event and before any function above reads a header; these rely
    // on Call-ID, From, To, CSeq and top Via being there.
    if (!(MSG_IS_RESPONSE(msg) || (msg->sip_method && msg->req_uri)) || !usable(msg)) {
        osip_message_free(msg);
        osip_free(evt);
        return SIPSTACK_MISSING;
    }
    evt->type = incoming_kind(msg);
    evt->sip = msg;
    if (MSG_IS_REQUEST(msg)) {
        // Must run before the next step, which writes the real source address into the Via; in the
        // other order the true values would be removed again.
        forget_claimed_source(msg);
        if (host)
            osip_message_fix_last_via_header(msg, host, port);
    }
    // When a transaction takes the event, it owns it and the message, so neither may be touched
    // afterwards. The stack lock is taken only for what is left over.
    if (osip_find_transaction_and_add_event(g_sipstack.osip, evt) == 0)
        return 0;
    SipStackLockGuard guard;
    if (MSG_IS_REQUEST(msg))
        process_new_request(evt, sock);
    else
        process_stray_response(evt);
    return 0;
}

// The check runs on each NOTIFY that names a state, and false makes it a 400. Null turns it off.
// The pointer is atomic, so it can be set without the stack lock.
void sipstack_set_notify_body_check(SipNotifyBodyCheck check)
{
    g_notify_body_check.store(check);
}

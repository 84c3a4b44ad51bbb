// Outgoing subscriptions, OPTIONS, answers to requests outside calls, and publications.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "sip_api.h"
#include "sip_auth.h"
#include "sip_builder.h"
#include "sip_context.h"
#include "sip_event.h"
#include "sip_osip_util.h"
#include "sipstack_hooks.h"

namespace {

// transport_name stays empty until a transport is listening. "UDP" stands in until then, so the
// request builders get a non-empty name.
const char *transport_text()
{
    return g_sipstack.transport_name[0] ? g_sipstack.transport_name : "UDP";
}
// Lowers the stored period to the request's Expires and never raises it, so callers set 3600
// first.
void adjust_period(SipSubscription *s, osip_message_t *request)
{
    int expires = sip_expires_value(request);
    // A negative value means no usable Expires was found, and the period stays as the caller set
    // it.
    if (expires < 0)
        return;
    // Differences of up to 15 seconds are ignored. From 3600, an Expires of 600 gives 600, while
    // 3590 is not below 3585 and leaves 3600. Zero, which ends the subscription, is taken as it
    // is.
    if (expires == 0 || expires < s->period - 15)
        s->period = expires;
}

// New SUBSCRIBEs are added at the front of the dialog's list, so the first match is the newest.
// Without a dialog, or before any refresh in it, the initial SUBSCRIBE is the latest one. The
// result can be null.
osip_transaction_t *latest_subscribe(SipSubscription *s, SipDialog *d)
{
    osip_transaction_t *tr = d ? first_with_method(&d->out_transactions, "SUBSCRIBE") : nullptr;
    return tr ? tr : s->initial;
}

// Builds a final answer from the stored request of transaction tid. No dialog is passed to the
// builder because these requests belong to no call. On success the caller owns *out.
int answer_outside_call(int tid, int status, osip_message_t **out)
{
    *out = nullptr;
    // Only final statuses are built here. A provisional one such as 180 is refused, although
    // send_outside_call accepts it with a ready message.
    if (tid <= 0 || status < 200 || status > 699)
        return SIPSTACK_BADARG;
    osip_transaction_t *tr = nullptr;
    if (sipstack_transaction_find(tid, &tr) != 0 || !tr->orig_request)
        return SIPSTACK_NOTFOUND;
    if (status == 300)
        return SIPSTACK_FAILED;
    return build_response_default(out, nullptr, status, tr->orig_request);
}

// Takes ownership of raw at once, so the message is freed on each early return and the caller must
// not touch it afterwards.
int send_outside_call(int tid, int status, osip_message_t *raw)
{
    SipMessagePtr answer(raw);
    // A null message is allowed for a final status, since a default answer can be built for it. A
    // status from 101 to 199 needs a message from the caller.
    if (tid <= 0 || status < 101 || status > 699 || (status < 200 && !answer))
        return SIPSTACK_BADARG;
    osip_transaction_t *tr = nullptr;
    if (sipstack_transaction_find(tid, &tr) != 0 || !tr->orig_request)
        return SIPSTACK_NOTFOUND;
    // In these states a final answer has already been given, and a server transaction takes only
    // one.
    if (tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED)
        return SIPSTACK_WRONGSTATE;
    if (!answer) {
        if (status == 300)
            return SIPSTACK_FAILED;
        osip_message_t *built = nullptr;
        int rc = build_response_default(&built, nullptr, status, tr->orig_request);
        if (rc != 0)
            return rc;
        answer.reset(built);
    }
    // The answer moves into the transaction here. The wake-up follows so that the SIP thread
    // handles it without waiting out its current timeout.
    int rc = sip_transaction_hand(tr, std::move(answer));
    sipstack_wakeup();
    return rc;
}

} // namespace

// ---- subscriptions ----

int sipstack_subscribe_build_initial_request(osip_message_t **out, const char *to, const char *from,
                                             const char *route, const char *event, int expires)
{
    *out = nullptr;
    if (sip_text_empty(to) || sip_text_empty(from) || sip_text_empty(event))
        return SIPSTACK_BADARG;
    if (sip_text_empty(route))
        route = nullptr;
    osip_message_t *raw = nullptr;
    int rc = build_out_of_dialog_request(&raw, "SUBSCRIBE", to, transport_text(), from, route);
    if (rc != 0)
        return rc;
    // From here msg owns the request and raw is only a shortcut to it. Each failure return frees
    // the message, and *out is set only when the request is complete.
    SipMessagePtr msg(raw);
    if ((rc = add_dialog_contact(raw, nullptr)) != 0)
        return rc;
    char text[16];
    snprintf(text, sizeof text, "%i", expires);
    if (osip_message_set_expires(raw, text) != 0 || osip_message_set_header(raw, "Event", event) != 0)
        return SIPSTACK_NOMEM;
    *out = msg.release();
    return 0;
}

// Takes ownership of raw, creates the subscription record and starts its first client transaction.
// Success returns the subscription's id.
int sipstack_subscribe_send_initial_request(osip_message_t *raw)
{
    SipMessagePtr msg(raw);
    if (!msg)
        return SIPSTACK_BADARG;
    auto *s = static_cast<SipSubscription *>(osip_malloc(sizeof(SipSubscription)));
    if (!s)
        return SIPSTACK_NOMEM;
    memset(s, 0, sizeof *s);
    // The record starts zeroed, so the period needs its 3600 before adjust_period can lower it to
    // what the request asks for.
    s->period = 3600;
    adjust_period(s, msg.get());
    osip_transaction_t *tr = nullptr;
    int rc = sipstack_transaction_init(&tr, NICT, g_sipstack.osip, msg.get());
    if (rc != 0) {
        // The record is in no list and attached to no transaction yet, so freeing it alone is
        // enough.
        osip_free(s);
        return rc;
    }
    s->initial = tr;
    // The link from the transaction back to the record is made before the message is handed over,
    // so that later events can be matched to this subscription.
    sip_owners_attach(tr, nullptr, nullptr, s, nullptr);
    sip_transaction_hand(tr, std::move(msg));
    sip_list_push(g_sipstack.subscriptions, s);
    sipstack_update();
    sipstack_wakeup();
    // The memset left the id at 0, so it is read only after the record is in the list and
    // sipstack_update() has run.
    return s->id;
}

// Builds a SUBSCRIBE inside an existing dialog, where did is the dialog's id. Event, Accept and
// Expires are not copied here: the caller sets them, or sipstack_subscribe_automatic_refresh()
// does.
int sipstack_subscribe_build_refresh_request(int did, osip_message_t **out)
{
    *out = nullptr;
    if (did <= 0)
        return SIPSTACK_BADARG;
    SipSubscription *s = nullptr;
    SipDialog *d = nullptr;
    if (find_subscription_dialog(did, &s, &d) != 0 || !d->dialog)
        return SIPSTACK_NOTFOUND;
    osip_transaction_t *tr = latest_subscribe(s, d);
    // Only one SUBSCRIBE may run in a dialog at a time; a second one has to wait until the first
    // is finished.
    if (tr && !sip_tr_finished(tr))
        return SIPSTACK_WRONGSTATE;
    osip_message_t *raw = nullptr;
    int rc = build_in_dialog_request(&raw, "SUBSCRIBE", d->dialog);
    if (rc != 0)
        return rc;
    SipMessagePtr msg(raw);
    if (tr && tr->orig_request) {
        sip_copy_headers(raw, tr->orig_request, "supported");
        // The Via names the transport of the previous request.
        const char *proto = top_via_transport(tr->orig_request);
        osip_via_t *via = sip_top_via(raw);
        if (proto && via && via->protocol && strcasecmp(proto, via->protocol) != 0) {
            // The Via owns its protocol text, so the old one is freed and a fresh copy put in its
            // place.
            osip_free(via->protocol);
            via->protocol = osip_strdup(proto);
        }
    }
    // With no challenge to answer, null is passed and credentials can come only from what the
    // stack already holds.
    sipstack_add_authentication_information(raw, nullptr);
    *out = msg.release();
    return 0;
}

// Takes ownership of raw, also when it fails. The check for a running SUBSCRIBE is repeated here
// because one may have been started since the request was built.
int sipstack_subscribe_send_refresh_request(int did, osip_message_t *raw)
{
    SipMessagePtr msg(raw);
    if (did <= 0 || !msg)
        return SIPSTACK_BADARG;
    SipSubscription *s = nullptr;
    SipDialog *d = nullptr;
    if (find_subscription_dialog(did, &s, &d) != 0)
        return SIPSTACK_NOTFOUND;
    osip_transaction_t *last = latest_subscribe(s, d);
    if (last && !sip_tr_finished(last))
        return SIPSTACK_WRONGSTATE;
    osip_transaction_t *tr = nullptr;
    int rc = sipstack_transaction_init(&tr, NICT, g_sipstack.osip, msg.get());
    if (rc != 0)
        return rc;
    // Position 0 keeps the newest SUBSCRIBE first, which latest_subscribe() relies on.
    osip_list_add(&d->out_transactions, tr, 0);
    sip_owners_attach(tr, nullptr, d, s, nullptr);
    // The reset lets a period grow again. After an earlier 600, an Expires of 1800 would not pass
    // the test in adjust_period() and 600 would stay; from 3600 it gives 1800.
    s->period = 3600;
    adjust_period(s, msg.get());
    rc = sip_transaction_hand(tr, std::move(msg));
    sipstack_wakeup();
    return rc;
}

// Repeats the previous SUBSCRIBE: builds a refresh, copies Expires, Accept and Event from the last
// request, then sends it.
int sipstack_subscribe_automatic_refresh(SipSubscription *sub, SipDialog *dialog)
{
    if (!sub || !dialog)
        return SIPSTACK_BADARG;
    // Looked up before the new request is sent, because afterwards the latest SUBSCRIBE would be
    // the new one.
    osip_transaction_t *prev = latest_subscribe(sub, dialog);
    osip_message_t *raw = nullptr;
    int rc = sipstack_subscribe_build_refresh_request(dialog->id, &raw);
    if (rc != 0)
        return rc;
    if (prev && prev->orig_request) {
        const char *expires = sip_header_value(prev->orig_request, "expires");
        if (expires)
            sip_replace_header(raw, "Expires", expires);
        sip_copy_headers(raw, prev->orig_request, "accept");
        sip_copy_headers(raw, prev->orig_request, "event");
    }
    return sipstack_subscribe_send_refresh_request(dialog->id, raw);
}

// Sends the last SUBSCRIBE again after a refusal, with new credentials for 401 or 407 and a longer
// Expires for 423. It works on a copy, so the old transaction keeps its own request. A null tr
// means the latest SUBSCRIBE.
int sipstack_subscribe_send_request_with_credential(SipSubscription *sub, SipDialog *dialog,
                                                    osip_transaction_t *tr)
{
    if (!sub)
        return SIPSTACK_BADARG;
    if (!tr)
        tr = latest_subscribe(sub, dialog);
    if (!tr || !tr->orig_request || !tr->last_response)
        return SIPSTACK_NOTFOUND;
    SipMessagePtr msg = sip_message_clone(tr->orig_request);
    if (!msg)
        return SIPSTACK_NOMEM;
    // The first SUBSCRIBE had no To tag. Once a dialog exists the copy needs the remote tag, or
    // the peer could not match it to that dialog.
    if (!sip_to_tag(msg.get()) && dialog && dialog->dialog && dialog->dialog->remote_tag)
        osip_to_set_tag(msg->to, osip_strdup(dialog->dialog->remote_tag));
    int cseq = sip_cseq_number(msg.get());
    if (!sip_top_via(msg.get()) || cseq < 0)
        return SIPSTACK_MISSING;
    // A repeated request needs a higher number, so CSeq 5 becomes 6. The dialog's counter moves
    // along with it, so that the next request in the dialog does not reuse 6.
    sip_set_cseq_number(msg.get(), cseq + 1);
    if (dialog && dialog->dialog)
        dialog->dialog->local_cseq++;
    // A new branch makes this a new transaction; with the old one the server would take it for a
    // retransmission.
    sipstack_renew_branch(msg.get());
    // Old credentials go first, so that they are not sent beside the ones added next.
    sip_remove_authorizations(msg.get());
    int code = tr->last_response->status_code;
    sipstack_add_authentication_information(msg.get(),
                                            (code == 401 || code == 407) ? tr->last_response : nullptr);
    // 423 means the interval was too brief. The retry asks for the server's Min-Expires, and
    // without that header there is nothing to retry with.
    if (code == 423) {
        const char *min = sip_header_value(tr->last_response, "min-expires");
        if (!min)
            return SIPSTACK_MISSING;
        sip_replace_header(msg.get(), "Expires", min);
    }
    osip_transaction_t *fresh = nullptr;
    int rc = sipstack_transaction_init(&fresh, NICT, g_sipstack.osip, msg.get());
    if (rc != 0)
        return rc;
    // Before a dialog exists the new transaction replaces the initial one, which goes to the
    // garbage list to be freed later. In a dialog the old one stays in the list behind the new
    // one.
    if (!dialog) {
        if (sub->initial)
            sip_move_to_garbage(sub->initial);
        sub->initial = fresh;
    } else {
        osip_list_add(&dialog->out_transactions, fresh, 0);
    }
    sip_owners_attach(fresh, nullptr, dialog, sub, nullptr);
    rc = sip_transaction_hand(fresh, std::move(msg));
    sipstack_update();
    sipstack_wakeup();
    return rc;
}

// ---- OPTIONS and answers outside calls ----

int sipstack_options_build_request(osip_message_t **out, const char *to, const char *from, const char *route)
{
    *out = nullptr;
    if (sip_text_empty(to) || sip_text_empty(from))
        return SIPSTACK_BADARG;
    if (sip_text_empty(route))
        route = nullptr;
    return build_out_of_dialog_request(out, "OPTIONS", to, "UDP", from, route);
}

int sipstack_options_send_request(osip_message_t *raw)
{
    SipMessagePtr msg(raw);
    if (!msg)
        return SIPSTACK_BADARG;
    osip_transaction_t *tr = nullptr;
    int rc = sipstack_transaction_init(&tr, NICT, g_sipstack.osip, msg.get());
    if (rc != 0)
        return rc;
    // No call, dialog or subscription owns this transaction, so it goes straight to the garbage
    // list, from which it is freed once it has ended.
    osip_list_add(&g_sipstack.garbage, tr, 0);
    rc = sip_transaction_hand(tr, std::move(msg));
    sipstack_wakeup();
    return rc;
}

int sipstack_options_build_answer(int tid, int status, osip_message_t **out)
{
    return answer_outside_call(tid, status, out);
}
int sipstack_message_build_answer(int tid, int status, osip_message_t **out)
{
    return answer_outside_call(tid, status, out);
}
int sipstack_options_send_answer(int tid, int status, osip_message_t *answer)
{
    return send_outside_call(tid, status, answer);
}
int sipstack_message_send_answer(int tid, int status, osip_message_t *answer)
{
    return send_outside_call(tid, status, answer);
}

// ---- publications ----

int sipstack_build_publish(osip_message_t **out, const char *to, const char *from, const char *route,
                           const char *event, const char *expires, const char *content_type, const char *body)
{
    *out = nullptr;
    if (sip_text_empty(to) || sip_text_empty(from) || sip_text_empty(event))
        return SIPSTACK_BADARG;
    // Content type and body come together or not at all; one without the other is refused.
    if (sip_text_empty(content_type) != sip_text_empty(body))
        return SIPSTACK_BADARG;
    osip_message_t *raw = nullptr;
    int rc = build_publish_request(&raw, to, from, route);
    if (rc != 0)
        return rc;
    SipMessagePtr msg(raw);
    if (!sip_text_empty(body)) {
        if (osip_message_set_content_type(raw, content_type) != 0 ||
            osip_message_set_body(raw, body, strlen(body)) != 0)
            return SIPSTACK_NOMEM;
    }
    // An empty expires becomes 3600, so sipstack_publish() finds the header it requires.
    if (osip_message_set_expires(raw, sip_text_empty(expires) ? "3600" : expires) != 0 ||
        osip_message_set_header(raw, "Event", event) != 0)
        return SIPSTACK_NOMEM;
    *out = msg.release();
    return 0;
}

// Sends a PUBLISH and keeps one publication record per address in to. Later publications to the
// same address reuse its entity tag and continue its CSeq.
int sipstack_publish(osip_message_t *raw, const char *to)
{
    SipMessagePtr msg(raw);
    if (!msg)
        return SIPSTACK_BADARG;
    if (sip_cseq_number(msg.get()) < 0)
        return SIPSTACK_MISSING;
    if (sip_text_empty(to))
        return SIPSTACK_BADARG;
    const char *expires = sip_header_value(msg.get(), "expires");
    if (!expires)
        return SIPSTACK_MISSING;
    SipPublication *pub = nullptr;
    if (publication_find_by_aor(to, &pub) != 0) {
        pub = publication_new(to, expires);
        if (!pub)
            return SIPSTACK_NOMEM;
        sip_list_push(g_sipstack.publications, pub);
    } else {
        // The entity tag from the server tells it which published state this request refreshes or
        // changes. An empty one means none is known, and the header is left out.
        if (pub->etag[0] && osip_message_set_header(msg.get(), "SIP-If-Match", pub->etag) != 0)
            return SIPSTACK_NOMEM;
        pub->period = atoi(expires);
        if (pub->last) {
            // The number comes from the last request, or from the transaction's own CSeq when that
            // request is gone. After CSeq 4 the new message gets 5; with -1 the message keeps the
            // number it was built with.
            int last_cseq = pub->last->cseq && pub->last->cseq->number ? atoi(pub->last->cseq->number) : -1;
            if (pub->last->orig_request)
                last_cseq = sip_cseq_number(pub->last->orig_request);
            if (last_cseq >= 0)
                sip_set_cseq_number(msg.get(), last_cseq + 1);
        }
    }
    osip_transaction_t *tr = nullptr;
    int rc = sipstack_transaction_init(&tr, NICT, g_sipstack.osip, msg.get());
    if (rc != 0)
        return rc;
    // The previous transaction is given up only now that the new one exists, so a failed init
    // leaves pub->last as it was.
    if (pub->last)
        sip_move_to_garbage(pub->last);
    pub->last = tr;
    rc = sip_transaction_hand(tr, std::move(msg));
    sipstack_wakeup();
    return rc;
}

// Numbering of records, transaction look-up, branch renewal and retries with credentials.
#include "sip_context.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "sip_api.h"
#include "sip_auth.h"
#include "sip_builder.h"
#include "sip_osip_util.h"
#include "sipstack_hooks.h"

namespace {

// One counter serves calls, subscriptions, notifications and dialogs. It starts at 1 because an id
// of 0 or less means "not numbered".
int g_id_counter = 1;

// A record without a libosip2 dialog gets -1. As that is not above 0, it receives a new number
// once it has a dialog again.
void number_dialogs(SipDialog *d)
{
    for (; d; d = d->next) {
        if (!d->dialog)
            d->id = -1;
        else if (d->id <= 0)
            d->id = g_id_counter++;
    }
}

} // namespace

int sipstack_id_counter(void)
{
    return g_id_counter;
}
void sipstack_set_id_counter(int value)
{
    g_id_counter = value;
}

// Must run after a record is put on a list or a dialog is dropped. Records that already have an id
// keep it, so extra calls do no harm.
void sipstack_update(void)
{
    if (g_id_counter >= 32767)
        g_id_counter = 1;
    for (SipCall *c = g_sipstack.calls; c; c = c->next) {
        if (c->id <= 0)
            c->id = g_id_counter++;
        number_dialogs(c->dialogs);
    }
    for (SipSubscription *s = g_sipstack.subscriptions; s; s = s->next) {
        if (s->id <= 0)
            s->id = g_id_counter++;
        number_dialogs(s->dialogs);
    }
    for (SipNotification *n = g_sipstack.notifications; n; n = n->next) {
        if (n->id <= 0)
            n->id = g_id_counter++;
        number_dialogs(n->dialogs);
    }
}

// Searches only the garbage list, which also holds the new transactions that
// sipstack_retry_with_auth starts for requests other than PUBLISH.
int sipstack_transaction_find(int tid, osip_transaction_t **out)
{
    *out = nullptr;
    osip_list_iterator_t it;
    for (auto *t = static_cast<osip_transaction_t *>(osip_list_get_first(&g_sipstack.garbage, &it)); t;
         t = static_cast<osip_transaction_t *>(osip_list_get_next(&it))) {
        if (t->transactionid == tid) {
            *out = t;
            return 0;
        }
    }
    return SIPSTACK_NOTFOUND;
}

// A request sent again as a new transaction needs a new branch, or the server would take it for a
// repeat of the old one.
int sipstack_renew_branch(osip_message_t *request)
{
    osip_via_t *via = sip_top_via(request);
    if (!via)
        return SIPSTACK_MISSING;
    osip_generic_param_t *branch = nullptr;
    if (osip_via_param_get_byname(via, const_cast<char *>("branch"), &branch) != 0 || !branch)
        return SIPSTACK_MISSING;
    char value[48];
    // RFC 3261 requires branches to begin with "z9hG4bK".
    snprintf(value, sizeof value, "z9hG4bK%u", new_random_branch_number());
    // The copy is made before the old value is freed, so running out of memory leaves the request
    // unchanged. It comes from libosip2's allocator because the library frees it later.
    char *copy = osip_strdup(value);
    if (!copy)
        return SIPSTACK_NOMEM;
    osip_free(branch->gvalue);
    branch->gvalue = copy;
    // libosip2 caches the message text; without this the old branch could still be sent.
    osip_message_force_update(request);
    return 0;
}

// Clones the original request, gives it the next CSeq, a new branch and new credentials, and
// starts a new transaction that takes over the owners. The old transaction must already have an
// answer. Only a PUBLISH changes *trp.
int sipstack_retry_with_auth(osip_transaction_t **trp, int *counter, int publication)
{
    osip_transaction_t *tr = trp ? *trp : nullptr;
    if (!tr || !tr->orig_request || !tr->last_response)
        return SIPSTACK_BADARG;
    // Counts 0, 1 and 2 pass, so three retries are allowed; a null counter sets no limit.
    if (counter && *counter > 2)
        return SIPSTACK_FAILED;
    SipMessagePtr msg = sip_message_clone(tr->orig_request);
    if (!msg)
        return SIPSTACK_NOMEM;
    int cseq = sip_cseq_number(msg.get());
    if (!sip_top_via(msg.get()) || cseq < 0)
        return SIPSTACK_MISSING;
    sip_set_cseq_number(msg.get(), cseq + 1);
    TransactionOwners *owners = sip_owners(tr);
    // Keeps the dialog in step with the number just used, so that its next request does not repeat
    // it.
    if (owners && owners->dialog && owners->dialog->dialog)
        owners->dialog->dialog->local_cseq++;
    sipstack_renew_branch(msg.get());
    // Old credentials go first, so the request does not carry them next to the new ones.
    sip_remove_authorizations(msg.get());
    int code = tr->last_response->status_code;
    if (code == 401 || code == 407)
        sipstack_add_authentication_information(msg.get(), tr->last_response);
    else
        sipstack_add_authentication_information(msg.get(), nullptr);
    if (publication) {
        // 412 means the server no longer knows the entity. Without SIP-If-Match the request
        // creates a new one.
        if (code == 412) {
            osip_header_t *h = nullptr;
            int pos = osip_message_header_get_byname(msg.get(), "sip-if-match", 0, &h);
            if (pos >= 0) {
                // Removing it from the list only unlinks the header, so it is freed separately.
                osip_list_remove(&msg->headers, pos);
                osip_header_free(h);
                osip_message_force_update(msg.get());
            }
        } else if (code == 423) {
            // 423 means the expiry asked for was too short, so the server's minimum is used.
            const char *min = sip_header_value(tr->last_response, "min-expires");
            if (!min || !sip_header(msg.get(), "expires"))
                return SIPSTACK_MISSING;
            sip_replace_header(msg.get(), "expires", min);
        } else if (code >= 200 && code <= 299) {
            // A refresh names the entity the last 2xx gave, so the server renews it instead of making a new
            // one.
            const char *etag = sip_header_value(tr->last_response, "sip-etag");
            if (etag && sip_replace_header(msg.get(), "SIP-If-Match", etag) != 0)
                return SIPSTACK_NOMEM;
        }
    }
    bool invite = MSG_IS_INVITE(msg.get());
    osip_transaction_t *fresh = nullptr;
    int rc = sipstack_transaction_init(&fresh, invite ? ICT : NICT, g_sipstack.osip, msg.get());
    if (rc != 0)
        return rc;
    // Read now because msg is empty once it has been moved below.
    bool is_publish = MSG_IS_PUBLISH(msg.get());
    // The stack data moves to the new transaction.
    osip_transaction_set_reserved2(fresh, osip_transaction_get_reserved2(tr));
    // Cleared so that two transactions do not claim the same owners.
    osip_transaction_set_reserved2(tr, nullptr);
    // The caller's pointer moves on to the new PUBLISH and the old one is retired. For other
    // methods the caller's pointer stays, and the garbage list keeps the new transaction.
    if (is_publish) {
        sip_move_to_garbage(tr);
        *trp = fresh;
    } else {
        osip_list_add(&g_sipstack.garbage, fresh, 0);
    }
    sip_transaction_hand(fresh, std::move(msg));
    // Only a retry that was really started is counted.
    if (counter)
        (*counter)++;
    sipstack_update();
    sipstack_wakeup();
    return 0;
}

// ---- default action ----

namespace {

// Repeats a call's INVITE after a challenge or a redirect. If the event belongs to another request
// of the call, that request is retried by itself.
int call_retry(SipEvent *ev)
{
    SipCall *call = nullptr;
    if (call_find(ev->cid, &call) != 0)
        return SIPSTACK_NOTFOUND;
    SipCall *dc = nullptr;
    SipDialog *dialog = nullptr;
    // A dialog that belongs to a different call is ignored, and the retry works at call level.
    if (ev->did > 0 && (find_call_dialog(ev->did, &dc, &dialog) != 0 || dc != call))
        dialog = nullptr;
    osip_transaction_t *tr = last_outgoing_invite(call, dialog);
    if (!tr || tr->transactionid != ev->tid) {
        osip_transaction_t *other = sipstack_find_transaction_any(ev->tid);
        if (other && other != tr) {
            // A request of the call other than its INVITE: retried alone, without count.
            return sipstack_retry_with_auth(&other, nullptr, 0);
        }
    }
    if (!tr)
        return SIPSTACK_NOTFOUND;
    bool confirmed = dialog && dialog->dialog && dialog->dialog->state == DIALOG_CONFIRMED;
    // A re-INVITE in a confirmed dialog has its own count, so it does not use up the tries of the
    // call's first INVITE.
    int &count = confirmed ? dialog->retry_count : call->retry_count;
    if (count > 2)
        return SIPSTACK_FAILED;
    int rc = sipstack_call_retry_request(call, dialog, tr);
    if (rc == 0)
        count++;
    return rc;
}

int tid_retry(int tid)
{
    osip_transaction_t *tr = nullptr;
    if (sipstack_transaction_find(tid, &tr) != 0)
        return SIPSTACK_FAILED;
    return sipstack_retry_with_auth(&tr, nullptr, 0);
}

} // namespace

// Returns 0 when a retry was started, a negative code when it failed or was refused, and 1 when
// the answer calls for no automatic step. The ids in the event decide which record is retried.
int sipstack_default_action(SipEvent *ev)
{
    if (!ev || !ev->response)
        return SIPSTACK_BADARG;
    int code = ev->response->status_code;
    if (code == 401 || code == 407) {
        if (ev->rid > 0) {
            SipRegistration *reg = nullptr;
            if (registration_find(ev->rid, &reg) != 0)
                return SIPSTACK_NOTFOUND;
            if (reg->retry_count > 2)
                return SIPSTACK_FAILED;
            // Raised before sending, so a failed attempt counts here, unlike for calls and
            // subscriptions.
            reg->retry_count++;
            return sipstack_register_send_register(ev->rid, nullptr);
        }
        if (ev->cid > 0)
            return call_retry(ev);
        if (ev->sid > 0) {
            SipSubscription *sub = nullptr;
            SipDialog *dialog = nullptr;
            if (ev->did > 0)
                find_subscription_dialog(ev->did, &sub, &dialog);
            // Without a dialog match the subscription is found by its own id, and its own counter
            // is used below.
            if (!sub)
                for (SipSubscription *s = g_sipstack.subscriptions; s; s = s->next)
                    if (s->id == ev->sid)
                        sub = s;
            if (!sub)
                return SIPSTACK_NOTFOUND;
            int &count = dialog ? dialog->retry_count : sub->retry_count;
            if (count > 2)
                return SIPSTACK_FAILED;
            int rc = sipstack_subscribe_send_request_with_credential(sub, dialog, nullptr);
            if (rc == 0)
                count++;
            return rc;
        }
        if (ev->nid > 0) {
            SipNotification *n = nullptr;
            SipDialog *dialog = nullptr;
            // There is no such fallback for notifications: the event must name a known dialog.
            if (find_notification_dialog(ev->did, &n, &dialog) != 0)
                return SIPSTACK_NOTFOUND;
            return insubscription_resend_with_credentials(n, dialog, nullptr);
        }
        if (ev->request && MSG_IS_PUBLISH(ev->request)) {
            SipPublication *pub = nullptr;
            if (publication_find_by_tid(ev->tid, &pub) != 0)
                return SIPSTACK_NOTFOUND;
            if (pub->retry_count > 2)
                return SIPSTACK_FAILED;
            // Passing the address of pub->last lets the retry replace it with the new transaction.
            return sipstack_retry_with_auth(&pub->last, &pub->retry_count, 1);
        }
        return tid_retry(ev->tid);
    }
    if (code >= 300 && code <= 399) {
        // Only a redirected INVITE is followed automatically.
        if (ev->type != SIP_EVENT_CALL_REDIRECTED)
            return SIPSTACK_FAILED;
        return call_retry(ev);
    }
    return 1;
}

// Sends the 200 OK of a dialog again (or gives up after nine resends) for every call still waiting
// for its ACK.
void sipstack_retransmit_lost200ok(void)
{
    int64_t now = sipstack_time_s();
    for (SipCall *c = g_sipstack.calls; c; c = c->next) {
        for (SipDialog *d = c->dialogs; d; d = d->next) {
            if (d->id <= 0 || !d->dialog || !d->stored_200ok)
                continue;
            if (d->resend_count >= 9) {
                // The stored answer is released before the call is ended, so it cannot be sent
                // again.
                osip_message_free(d->stored_200ok);
                d->stored_200ok = nullptr;
                if (sipstack_call_terminate(c->id, d->id) == 0)
                    report_call_event(SIP_EVENT_CALL_CLOSED, c, d, nullptr);
                return; // the call's records may have changed
            }
            if (now < d->resend_time)
                continue;
            d->resend_count++;
            // The wait is 1 s after the first resend, 2 s after the second and 4 s after each
            // later one, so the ninth follows the first by about 1 + 2 + 6 * 4 = 27 s.
            d->resend_time = now + (d->resend_count == 1 ? 1 : d->resend_count == 2 ? 2 : 4);
            sipstack_send_direct(d->stored_200ok);
        }
    }
}

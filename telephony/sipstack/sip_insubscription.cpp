// The interface of incoming subscriptions: requests and NOTIFYs in their dialogs and answers to their
// SUBSCRIBE requests.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "sip_api.h"
#include "sip_auth.h"
#include "sip_builder.h"
#include "sip_context.h"
#include "sip_osip_util.h"
#include "sipstack_hooks.h"

namespace {

bool in_list(osip_list_t *list, osip_transaction_t *tr)
{
    for (int pos = 0; !osip_list_eol(list, pos); pos++)
        if (osip_list_get(list, pos) == tr)
            return true;
    return false;
}

// A dialog without a NOTIFY counts as not pending, so the first one can go out. After that, the
// latest NOTIFY must be completed or terminated before another request is built or sent in the
// dialog.
bool notify_pending(SipNotification *n, SipDialog *d)
{
    osip_transaction_t *last = notification_last_notify(n, d);
    return last && !sip_tr_finished(last);
}

const char *reason_text(int reason)
{
    switch (reason) {
    case SIP_REASON_DEACTIVATED:
        return "deactivated";
    case SIP_REASON_PROBATION:
        return "probation";
    case SIP_REASON_REJECTED:
        return "rejected";
    case SIP_REASON_TIMEOUT:
        return "timeout";
    case SIP_REASON_GIVEUP:
        return "giveup";
    // A reason without a case of its own also becomes noresource, so the caller can print the
    // result without a null check.
    default:
        return "noresource";
    }
}

} // namespace

// Searches the dialogs' lists before the record's own transactions, so a match in a list yields
// the exact dialog. The caller gets borrowed pointers; on a miss both outputs stay null.
osip_transaction_t *find_insubscription_transaction(int tid, SipNotification **n, SipDialog **dialog)
{
    *n = nullptr;
    *dialog = nullptr;
    for (SipNotification *x = g_sipstack.notifications; x; x = x->next) {
        for (SipDialog *d = x->dialogs; d; d = d->next) {
            for (osip_list_t *list : {&d->in_transactions, &d->out_transactions}) {
                for (int pos = 0; !osip_list_eol(list, pos); pos++) {
                    auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, pos));
                    if (tr->transactionid == tid) {
                        *n = x;
                        *dialog = d;
                        return tr;
                    }
                }
            }
        }
        // The record's own transactions carry no dialog here, so the first dialog of the record is
        // reported. It is null while the record has no dialog, so callers must test it even when a
        // transaction was found.
        osip_transaction_t *own[2] = {x->initial, x->last};
        for (osip_transaction_t *tr : own) {
            if (tr && tr->transactionid == tid) {
                *n = x;
                *dialog = x->dialogs;
                return tr;
            }
        }
    }
    return nullptr;
}

// The caller owns the message in out on success; it is null when an argument, the look-up or the
// state check fails.
int insubscription_build_request(int did, const char *method, osip_message_t **out)
{
    *out = nullptr;
    if (!method || !method[0] || did < 1)
        return SIPSTACK_BADARG;
    SipNotification *n = nullptr;
    SipDialog *d = nullptr;
    if (find_notification_dialog(did, &n, &d) != 0 || !d->dialog)
        return SIPSTACK_NOTFOUND;
    // Requests in a dialog are serialised behind its NOTIFY: whatever the method, nothing is built
    // until that NOTIFY has finished.
    if (notify_pending(n, d))
        return SIPSTACK_WRONGSTATE;
    return build_in_dialog_request(out, method, d->dialog);
}

// Builds on insubscription_build_request, so the same argument, look-up and pending checks apply,
// then adds the Subscription-State header.
int insubscription_build_notify(int did, int state, int reason, osip_message_t **out)
{
    int rc = insubscription_build_request(did, "NOTIFY", out);
    if (rc != 0)
        return rc;
    SipNotification *n = nullptr;
    SipDialog *d = nullptr;
    // The first look-up happened inside the build call and its pointers were not handed out, so
    // the record is fetched again for its expiry.
    find_notification_dialog(did, &n, &d);
    char text[64];
    long long left = n ? static_cast<long long>(n->expiry - sipstack_time_s()) : 0;
    // An expiry in the past is reported as 0 rather than as a negative number. With expiry 1600
    // and the clock at 1000 an active subscription gives "active;expires=600"; at 1700 it gives
    // "active;expires=0".
    if (left < 0)
        left = 0;
    if (state == SIP_SUBSCRIPTION_TERMINATED)
        snprintf(text, sizeof text, "terminated;reason=%s", reason_text(reason));
    else if (state == SIP_SUBSCRIPTION_ACTIVE)
        snprintf(text, sizeof text, "active;expires=%lld", left);
    else
        snprintf(text, sizeof text, "pending;expires=%lld", left);
    if (osip_message_set_header(*out, "Subscription-State", text) != 0) {
        osip_message_free(*out);
        *out = nullptr;
        return SIPSTACK_NOMEM;
    }
    return 0;
}

int insubscription_build_answer(int tid, int code, osip_message_t **out)
{
    *out = nullptr;
    // 100 is refused here: the lowest code that can be built is 101.
    if (tid < 1 || code < 101 || code > 699)
        return SIPSTACK_BADARG;
    SipNotification *n = nullptr;
    SipDialog *d = nullptr;
    osip_transaction_t *tr = find_insubscription_transaction(tid, &n, &d);
    if (!tr || !tr->orig_request)
        return SIPSTACK_NOTFOUND;
    osip_message_t *raw = nullptr;
    int rc = build_response_default(&raw, d ? d->dialog : nullptr, code, tr->orig_request);
    if (rc != 0)
        return rc;
    // From here the message is owned, so the early return below frees it; release() passes it to
    // the caller at the end.
    SipMessagePtr answer(raw);
    // A 2xx tells the subscriber how many seconds are left, taken from the record's expiry and not
    // from the request.
    if (code >= 200 && code <= 299)
        notification_add_expires(n, raw);
    // Codes 101 to 299 can establish a dialog and need the extra headers for it; from 300 on the
    // plain response is enough.
    if (code < 300 && (rc = complete_answer_that_establish_a_dialog(raw, tr->orig_request)) != 0)
        return rc;
    *out = answer.release();
    return 0;
}

int insubscription_send_request(int did, osip_message_t *raw)
{
    // Takes ownership at once, so the message is freed on each early return and the caller must
    // not touch it after the call.
    SipMessagePtr msg(raw);
    if (!msg || did < 1)
        return SIPSTACK_BADARG;
    SipNotification *n = nullptr;
    SipDialog *d = nullptr;
    if (find_notification_dialog(did, &n, &d) != 0)
        return SIPSTACK_NOTFOUND;
    // Checked again although the build step did so too, because another NOTIFY may have been sent
    // between building and sending.
    if (notify_pending(n, d))
        return SIPSTACK_WRONGSTATE;
    osip_transaction_t *tr = nullptr;
    int rc = sipstack_transaction_init(&tr, NICT, g_sipstack.osip, msg.get());
    if (rc != 0)
        return rc;
    // Added at the front, so that a search from position 0 meets the newest request first.
    // notification_last_notify relies on this order.
    osip_list_add(&d->out_transactions, tr, 0);
    // The owners are set before the message is queued, so that they are in place when the state
    // machine first runs this transaction.
    sip_owners_attach(tr, nullptr, d, nullptr, n);
    rc = sip_transaction_hand(tr, std::move(msg));
    sipstack_wakeup();
    return rc;
}

int insubscription_send_answer(int tid, int code, osip_message_t *raw)
{
    SipMessagePtr answer(raw);
    if (tid < 1)
        return SIPSTACK_BADARG;
    SipNotification *n = nullptr;
    SipDialog *d = nullptr;
    osip_transaction_t *tr = find_insubscription_transaction(tid, &n, &d);
    if (!tr || !tr->orig_request)
        return SIPSTACK_NOTFOUND;
    // A transaction that already has its final answer cannot take another one.
    if (sip_tr_finished(tr))
        return SIPSTACK_WRONGSTATE;
    bool subscribe = MSG_IS_SUBSCRIBE(tr->orig_request);
    // Without a message the answer is made from the code alone, for a SUBSCRIBE and outside 2xx:
    // 180 goes to the 1xx helper, 403 to the 3456xx helper, and 200 is refused because an
    // accepting answer has to be built first.
    if (!answer) {
        if (!subscribe || (code >= 200 && code <= 299))
            return SIPSTACK_BADARG;
        return code < 200 ? insubscription_answer_1xx(n, d, code) : insubscription_answer_3456xx(n, d, code);
    }
    if (code < 100 || code > 699)
        return SIPSTACK_BADARG;
    if (subscribe && code >= 200 && code <= 299 && d) {
        // Must come before the hand-over below, which moves the answer away; the dialog keeps its
        // own clone.
        dialog_store_200ok(d, answer.get());
        if (d->dialog)
            osip_dialog_set_state(d->dialog, DIALOG_CONFIRMED);
    }
    int rc = sip_transaction_hand(tr, std::move(answer));
    // The answer leaves now: a NOTIFY that the application sends next must not overtake it (the SIP thread
    // runs client transactions before server ones).
    if (rc == 0 && subscribe)
        osip_nist_execute(g_sipstack.osip);
    sipstack_update();
    sipstack_wakeup();
    return rc;
}

int insubscription_resend_with_credentials(SipNotification *n, SipDialog *dialog, osip_transaction_t *tr)
{
    if (!n || !dialog)
        return SIPSTACK_BADARG;
    // Without a given transaction the dialog's latest NOTIFY is repeated. Its last response must
    // exist, since the challenge is read from there.
    if (!tr)
        tr = notification_last_notify(n, dialog);
    if (!tr || !tr->orig_request || !tr->last_response)
        return SIPSTACK_NOTFOUND;
    SipMessagePtr msg = sip_message_clone(tr->orig_request);
    if (!msg)
        return SIPSTACK_NOMEM;
    int cseq = sip_cseq_number(msg.get());
    if (!sip_top_via(msg.get()) || cseq < 0)
        return SIPSTACK_MISSING;
    // The repeated request is a new one in the dialog, so its CSeq goes up by one, for example
    // from 5 to 6. The dialog's counter moves along with it; otherwise the next request would
    // reuse the number.
    sip_set_cseq_number(msg.get(), cseq + 1);
    if (dialog->dialog)
        dialog->dialog->local_cseq++;
    // A new transaction needs its own Via branch, or the peer would take the request for a
    // retransmission of the old one. The old credentials go before new ones are computed, so the
    // two do not travel together.
    sipstack_renew_branch(msg.get());
    sip_remove_authorizations(msg.get());
    sipstack_add_authentication_information(msg.get(), tr->last_response);
    osip_transaction_t *fresh = nullptr;
    int rc = sipstack_transaction_init(&fresh, NICT, g_sipstack.osip, msg.get());
    if (rc != 0)
        return rc;
    osip_list_add(&dialog->out_transactions, fresh, 0);
    sip_owners_attach(fresh, nullptr, dialog, nullptr, n);
    rc = sip_transaction_hand(fresh, std::move(msg));
    sipstack_update();
    sipstack_wakeup();
    (void)in_list;
    return rc;
}

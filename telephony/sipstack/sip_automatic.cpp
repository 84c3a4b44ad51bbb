// The stack's own recovery work: the automatic action after a 412 and the refresh scan of every core
// cycle, and the registration test of the run loop.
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

// True for a client transaction that has reached its completed or terminated state, still has its
// request, and is under 120 seconds old. The credential retries of calls, subscriptions and
// notifications all pass through it, so an old challenge is not answered again on every scan. A
// null transaction gives false, and callers rely on that.
bool fresh(osip_transaction_t *tr)
{
    if (!tr || !tr->orig_request)
        return false;
    bool done = tr->state == ICT_COMPLETED || tr->state == ICT_TERMINATED || tr->state == NICT_COMPLETED ||
                tr->state == NICT_TERMINATED;
    return done && sip_tr_age(tr) < 120;
}

bool is_2xx(int code)
{
    return code >= 200 && code <= 299;
}

// The age at which a refresh falls due, nine tenths of the period: 3600 gives 3240. The division
// is integral, so a period below 10 gets no margin and 5 stays 5. Callers compare with >, so the
// refresh starts one second past this value.
int64_t refresh_age(int period)
{
    return int64_t(period) - period / 10;
}

// The call retries of steps 1 and 2: credentials, session timer and redirects, counted.
void retry_call_transaction(SipCall *call, SipDialog *dialog, osip_transaction_t *tr, int &count)
{
    if (!fresh(tr) || !tr->last_response)
        return;
    int code = tr->last_response->status_code;
    bool counted = code == 401 || code == 407 || code == 422 || (code >= 300 && code <= 399);
    // The limit is three successful resends. The counter belongs to the caller, either the call's
    // own or the dialog's, and rises only when the resend returns 0, so a failed attempt is made
    // again on the next scan while the transaction is fresh.
    if (!counted || count >= 3)
        return;
    if (sipstack_call_retry_request(call, dialog, tr) == 0)
        count++;
}

// Sends an UPDATE once less than half of the session interval is left, provided this side is the
// refresher. With a start of 1000 and a length of 1800 the end is 2800, so the UPDATE goes out
// from 1901 up to 2800; after the end nothing is sent.
void session_timer_update(SipCall *call, SipDialog *d)
{
    if (d->refresher != 1 || d->session_length <= 0)
        return;
    int64_t now = sipstack_time_s();
    int64_t end = d->session_start + d->session_length;
    if (now > end || end - now >= d->session_length / 2)
        return;
    osip_message_t *raw = nullptr;
    if (build_in_dialog_request(&raw, "UPDATE", d->dialog) != 0)
        return;
    // The smart pointer owns the message from here on, so the return after a failed transaction
    // init needs no free of its own.
    SipMessagePtr msg(raw);
    char value[32];
    snprintf(value, sizeof value, "%i;refresher=uac", d->session_length);
    osip_message_set_header(msg.get(), "Session-Expires", value);
    osip_message_set_header(msg.get(), "Supported", "timer");
    osip_transaction_t *tr = nullptr;
    if (sipstack_transaction_init(&tr, NICT, g_sipstack.osip, msg.get()) != 0)
        return;
    // Inserting at position 0 keeps the newest transaction first, which is where latest_out looks.
    osip_list_add(&d->out_transactions, tr, 0);
    sip_owners_attach(tr, call, d, nullptr, nullptr);
    if (sip_transaction_hand(tr, std::move(msg)) == 0)
        d->session_start = now + d->session_length;
    sipstack_wakeup();
}

// Relies on new transactions being put at the front of the list; an empty list gives the fallback.
osip_transaction_t *latest_out(SipDialog *d, osip_transaction_t *fallback)
{
    auto *tr = static_cast<osip_transaction_t *>(osip_list_get(&d->out_transactions, 0));
    return tr ? tr : fallback;
}

// Picks by method, since other requests of the dialog may share the list. Until the dialog has a
// SUBSCRIBE of its own, the subscription's initial one stands in.
osip_transaction_t *latest_subscribe(SipSubscription *s, SipDialog *d)
{
    osip_transaction_t *tr = first_with_method(&d->out_transactions, "SUBSCRIBE");
    return tr ? tr : s->initial;
}

bool confirmed(SipDialog *d)
{
    return d->id > 0 && d->dialog && d->dialog->state == DIALOG_CONFIRMED;
}

} // namespace

int sipstack_registration_refresh_due(void)
{
    for (SipRegistration *r = g_sipstack.registrations; r; r = r->next)
        if (r->id >= 1 && r->last && r->period != 0 && sip_tr_age(r->last) > refresh_age(r->period))
            return 1;
    return 0;
}

// Walks calls, subscriptions, notifications, registrations and publications in turn. Each entry is
// judged by its latest transaction: a recent refusal that can be answered is resent, with a limit
// on the counted retries, and an aged one is refreshed. Send failures are not reported, because
// the next scan judges the entry again.
void sipstack_automatic_action(void)
{
    int64_t now = sipstack_time_s();
    for (SipCall *c = g_sipstack.calls; c; c = c->next) {
        SipDialog *first = c->dialogs;
        // Before a dialog exists, the outgoing INVITE is judged and the call's own counter used.
        // The entry in first may be null here and is passed on as it is.
        if (!first || !first->dialog) {
            retry_call_transaction(c, first, c->out_invite, c->retry_count);
            continue;
        }
        for (SipDialog *d = c->dialogs; d; d = d->next) {
            if (!d->dialog)
                continue;
            retry_call_transaction(c, d, latest_out(d, c->out_invite), d->retry_count);
            session_timer_update(c, d);
        }
    }

    for (SipSubscription *s = g_sipstack.subscriptions; s; s = s->next) {
        if (!s->dialogs) {
            osip_transaction_t *tr = s->initial;
            int code = sip_tr_answer_code(tr);
            // 423 (interval too brief) is retried only here, for the initial SUBSCRIBE; inside a
            // dialog only 401 and 407 are.
            if (tr && tr->ctx_type == NICT && fresh(tr) && (code == 401 || code == 407 || code == 423) &&
                s->retry_count < 3) {
                if (sipstack_subscribe_send_request_with_credential(s, nullptr, tr) == 0)
                    s->retry_count++;
            }
            continue;
        }
        for (SipDialog *d = s->dialogs; d; d = d->next) {
            if (!confirmed(d))
                continue;
            osip_transaction_t *tr = latest_subscribe(s, d);
            int code = sip_tr_answer_code(tr);
            // A fresh challenge stays in this branch even when its three retries are used up, so
            // the refresh below is not considered until the transaction is 120 seconds old.
            if (fresh(tr) && (code == 401 || code == 407)) {
                if (d->retry_count < 3 && sipstack_subscribe_send_request_with_credential(s, d, tr) == 0)
                    d->retry_count++;
            } else if (s->period > 0 && tr && sip_tr_age(tr) > refresh_age(s->period)) {
                sipstack_subscribe_automatic_refresh(s, d);
            }
        }
    }

    for (SipNotification *n = g_sipstack.notifications; n; n = n->next) {
        for (SipDialog *d = n->dialogs; d; d = d->next) {
            if (!confirmed(d))
                continue;
            osip_transaction_t *tr = latest_out(d, nullptr);
            int code = sip_tr_answer_code(tr);
            if (fresh(tr) && (code == 401 || code == 407) && d->retry_count < 3) {
                if (insubscription_resend_with_credentials(n, d, tr) == 0)
                    d->retry_count++;
            }
        }
    }

    for (SipRegistration *r = g_sipstack.registrations; r; r = r->next) {
        osip_transaction_t *tr = r->last;
        if (r->id <= 0 || !tr)
            continue;
        int64_t age = sip_tr_age(tr);
        int code = sip_tr_answer_code(tr);
        // Whichever bound comes first wins: a period of 3600 is renewed after 900 seconds, not
        // 3240, while 600 is renewed after 540. Without a 2xx answer, 120 seconds are enough. A
        // period of 0 is never renewed, but a challenge to it is still answered below.
        if (r->period != 0 && (age > 900 || age > refresh_age(r->period) || (age > 120 && !is_2xx(code)))) {
            sipstack_register_send_register(r->id, nullptr);
        } else if (age < 120 && tr->orig_request && (code == 401 || code == 407 || code == 423) &&
                   r->retry_count < 3) {
            if (sipstack_register_send_register(r->id, nullptr) == 0)
                r->retry_count++;
        }
    }

    for (SipPublication *p = g_sipstack.publications; p; p = p->next) {
        osip_transaction_t *tr = p->last;
        if (p->id <= 0 || !tr)
            continue;
        int64_t age = sip_tr_age(tr);
        int code = sip_tr_answer_code(tr);
        // The timing is that of registrations. The timed resend passes no counter, while the
        // answers to a refusal pass the publication's own by address instead of raising it here.
        if (p->period != 0 && (age > 900 || age > refresh_age(p->period) || (age > 120 && !is_2xx(code)))) {
            sipstack_retry_with_auth(&p->last, nullptr, 1);
        } else if (age < 120 && tr->orig_request) {
            if (code == 401 || code == 407)
                sipstack_retry_with_auth(&p->last, &p->retry_count, 1);
            else if ((code == 412 || code == 423) && p->retry_count < 3)
                sipstack_retry_with_auth(&p->last, &p->retry_count, 1);
        }
    }
    (void)now;
}

// The timed part alone, for subscriptions and registrations: no challenge is answered and no retry
// counted. Its bounds must stay in step with sipstack_automatic_refresh_due_in, which predicts
// when they are reached.
void sipstack_automatic_refresh(void)
{
    for (SipSubscription *s = g_sipstack.subscriptions; s; s = s->next) {
        if (s->period <= 0)
            continue;
        for (SipDialog *d = s->dialogs; d; d = d->next) {
            if (!confirmed(d))
                continue;
            osip_transaction_t *tr = latest_subscribe(s, d);
            if (tr && sip_tr_age(tr) > refresh_age(s->period))
                sipstack_subscribe_automatic_refresh(s, d);
        }
    }
    for (SipRegistration *r = g_sipstack.registrations; r; r = r->next) {
        osip_transaction_t *tr = r->last;
        if (r->id <= 0 || !tr || r->period == 0)
            continue;
        if (sip_tr_age(tr) > refresh_age(r->period)) {
            sipstack_register_send_register(r->id, nullptr);
        } else if (sip_tr_age(tr) > 1200 && !is_2xx(sip_tr_answer_code(tr))) {
            // Restarting the age keeps the next scan from finding the same transaction over 1200
            // seconds again if it is still the registration's last one. This branch needs a period
            // of at least 1334, as shorter ones reach the bound above first.
            tr->birth_time = time_t(sipstack_time_s());
            sipstack_register_send_register(r->id, nullptr);
        }
    }
}

// Returns the seconds until the earliest deadline, 0 when it has already passed and -1 when
// nothing is waiting, so a caller must keep -1 apart from 0.
int64_t sipstack_automatic_refresh_due_in(void)
{
    const int64_t now = sipstack_time_s();
    int64_t due = -1;
    auto consider = [&](int64_t at) {
        if (due < 0 || at < due)
            due = at;
    };
    // The same tests as sipstack_automatic_refresh: an age above the bound, so one second past it.
    for (SipSubscription *s = g_sipstack.subscriptions; s; s = s->next) {
        if (s->period <= 0)
            continue;
        for (SipDialog *d = s->dialogs; d; d = d->next) {
            osip_transaction_t *tr = confirmed(d) ? latest_subscribe(s, d) : nullptr;
            if (tr)
                consider(int64_t(tr->birth_time) + refresh_age(s->period) + 1);
        }
    }
    for (SipRegistration *r = g_sipstack.registrations; r; r = r->next) {
        osip_transaction_t *tr = r->last;
        if (r->id <= 0 || !tr || r->period == 0)
            continue;
        // Born at 1000 with a period of 3600, a registration is due at 1000 + 3240 + 1 = 4241.
        consider(int64_t(tr->birth_time) + refresh_age(r->period) + 1);
        if (!is_2xx(sip_tr_answer_code(tr)))
            consider(int64_t(tr->birth_time) + 1201);
    }
    // The resends of 200 answers not acknowledged yet (sipstack_retransmit_lost200ok, run by the event
    // wait of every core cycle).
    for (SipCall *c = g_sipstack.calls; c; c = c->next)
        for (SipDialog *d = c->dialogs; d; d = d->next)
            if (d->id > 0 && d->dialog && d->stored_200ok)
                consider(d->resend_count >= 9 ? now : int64_t(d->resend_time));
    if (due < 0)
        return -1;
    return due > now ? due - now : 0;
}

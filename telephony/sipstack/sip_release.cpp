// The release step of each SIP thread cycle: calls, dialogs and transactions that have been over for
// long enough are freed, so that retransmissions still find their transaction meanwhile.
#include <string.h>
#include <strings.h>

#include "sip_builder.h"
#include "sip_context.h"
#include "sip_event.h"
#include "sip_osip_util.h"
#include "sip_released_invites.h"
#include "sipstack_hooks.h"

namespace {

// Frees what has ended, judged by transaction state and age, in one step per cycle. For calls,
// each dialog passes through a chain of checks in which a result of 0 means that it must wait or
// that something was released, so the rest is left to a later cycle. Transactions leave their call
// or dialog through release() and stay on the garbage list until free_garbage finds them old
// enough. That runs at the end of the call step, so transactions released by the subscription and
// notification steps wait at least until the next cycle.
bool terminated(osip_transaction_t *tr)
{
    return sip_tr_terminated(tr);
}

// Releasing: out of the layer, out of its call or dialog list, onto the garbage list.
void release(osip_transaction_t *tr, SipCall *call, SipDialog *dialog)
{
    if (!tr)
        return;
    // osip must let go of the transaction first, so that it no longer drives it while it sits on
    // the garbage list; this call does not free it.
    if (g_sipstack.osip)
        osip_remove_transaction(g_sipstack.osip, tr);
    if (call)
        detach_transaction(tr, call);
    if (dialog) {
        // Both lists are tried, so callers need not know the direction; removing from a list that
        // lacks tr does nothing. The move to garbage comes last because it drops the owners.
        sip_tr_list_remove(&dialog->in_transactions, tr);
        sip_tr_list_remove(&dialog->out_transactions, tr);
    }
    sip_move_to_garbage(tr);
}

// 0: the dialog waits for a transaction still running; -1: go on.
int release_stuck_transactions(SipCall *call, SipDialog *d)
{
    osip_transaction_t *byes[2] = {first_with_method(&d->in_transactions, "BYE"),
                                   first_with_method(&d->out_transactions, "BYE")};
    for (osip_transaction_t *bye : byes) {
        if (!bye || terminated(bye))
            continue;
        // A running BYE holds the dialog for up to 180 s. After that it is released as stuck and
        // the checks go on.
        if (sip_tr_age(bye) <= 180)
            return 0;
        release(bye, call, d);
    }
    // An overdue INVITE is not released here; release_call_if_invite_ended deals with the one that
    // began the call.
    osip_transaction_t *in = last_incoming_invite(call, d);
    if (in && !terminated(in) && sip_tr_age(in) <= 180)
        return 0;
    osip_transaction_t *out = last_outgoing_invite(call, d);
    // An outgoing INVITE is measured against the call's expiry instead of its age. Each
    // provisional answer moves that to 180 s ahead, so a phone that keeps ringing is not cut off.
    if (out && !terminated(out) && sipstack_time_s() <= call->expiry)
        return 0;
    osip_transaction_t *refers[2] = {first_with_method(&d->in_transactions, "REFER"),
                                     first_with_method(&d->out_transactions, "REFER")};
    for (osip_transaction_t *refer : refers) {
        if (!refer || terminated(refer))
            continue;
        if (sip_tr_age(refer) <= 180)
            return 0;
        release(refer, call, d);
    }
    return -1;
}

bool release_one_old(SipCall *call, SipDialog *d, osip_list_t *list, bool incoming)
{
    osip_transaction_t *last_in = last_incoming_invite(call, d);
    osip_transaction_t *last_out = last_outgoing_invite(call, d);
    // Position 0, the newest transaction, is kept whatever its state. With three terminated
    // non-INVITE transactions, each 40 s old, this cycle releases the one at position 1, the next
    // cycle the other, and the newest stays.
    for (int pos = 1; !osip_list_eol(list, pos); pos++) {
        auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, pos));
        if (!terminated(tr) || sip_tr_age(tr) <= 30)
            continue;
        bool plain = tr->ctx_type == (incoming ? NIST : NICT);
        // The latest INVITE of this direction is spared even when old, because the other checks
        // still look it up.
        bool old_invite = tr->ctx_type == (incoming ? IST : ICT) && tr != (incoming ? last_in : last_out);
        if (plain || old_invite) {
            release(tr, call, d);
            // Stopping after one release avoids walking on with positions that the removal has
            // shifted.
            return true;
        }
    }
    return false;
}

int release_old_invite_transactions(SipCall *call, SipDialog *d)
{
    // Both directions are tried even if the first releases something, so at most two transactions
    // go per dialog and cycle.
    bool released = release_one_old(call, d, &d->in_transactions, true);
    if (release_one_old(call, d, &d->out_transactions, false))
        return 0;
    return released ? 0 : -1;
}

// The order matters: the INVITE is remembered while the call still owns it, and the event is
// reported after the unlink but before the free, while call and dialog can still be read. Callers
// must not touch the call afterwards.
void release_call_context(SipCall *call, SipDialog *dialog)
{
    // A 2xx to a call this phone placed can still come after its release; it is acknowledged and ended.
    if (call->out_invite)
        released_invite_remember(call->out_invite->orig_request);
    sip_list_unlink(g_sipstack.calls, call);
    report_call_event(SIP_EVENT_CALL_RELEASED, call, dialog, nullptr);
    call_free(call);
    sipstack_wakeup();
}

// 0 when the call or the dialog was freed.
int release_call_if_invite_ended(SipCall *call, SipDialog *d)
{
    osip_transaction_t *invite = call->in_invite ? call->in_invite : call->out_invite;
    bool incoming = call->in_invite != nullptr;
    // Unanswered for more than 180 s: only the dialog is freed here. The call itself goes in the
    // dialogless pass of release_ended_calls once no dialog is left.
    if (invite && !terminated(invite) && sip_tr_age(invite) > 180 && d) {
        detach_dialog_from_call(call, d);
        sip_list_unlink(call->dialogs, d);
        report_call_event(SIP_EVENT_CALL_NOANSWER, call, d, nullptr);
        dialog_free(d);
        sipstack_wakeup();
        return 0;
    }
    if (invite && terminated(invite)) {
        int code = sip_tr_answer_code(invite);
        // An outgoing INVITE that terminated with code 0 counts as failed too, an incoming one
        // does not. So 486 ends the call in both directions, while 200 returns -1 and keeps it.
        bool failed = incoming ? code >= 300 : (code >= 300 || code == 0);
        if (failed) {
            release_call_context(call, d);
            return 0;
        }
        return -1;
    }
    // With no INVITE left, nothing can carry the dialog on, so it is freed without an event.
    if (!invite && d) {
        detach_dialog_from_call(call, d);
        sip_list_unlink(call->dialogs, d);
        dialog_free(d);
        return 0;
    }
    return -1;
}

bool keep_dialogless_call(SipCall *c)
{
    if (c->in_invite && !terminated(c->in_invite) && sip_tr_age(c->in_invite) <= 180)
        return true;
    if (c->out_invite && !terminated(c->out_invite) && sip_tr_age(c->out_invite) <= 180)
        return true;
    // A finished outgoing INVITE keeps its call for 10 s after completion; at 4 s it stays, at 10
    // s it goes. Incoming INVITEs get no such delay.
    if (c->out_invite && terminated(c->out_invite) && sip_tr_since_completed(c->out_invite) < 10)
        return true;
    return false;
}

void free_garbage()
{
    // One pass with an iterator: the list may be long after a burst of requests.
    osip_list_iterator_t it;
    auto *tr = static_cast<osip_transaction_t *>(osip_list_get_first(&g_sipstack.garbage, &it));
    while (tr) {
        bool keep = false;
        // A terminated client non-INVITE transaction with an answer stays 5 s past completion,
        // other terminated ones go at once. Those still running get up to 180 s from birth.
        if (terminated(tr))
            keep = tr->ctx_type == NICT && tr->last_response && sip_tr_since_completed(tr) < 5;
        else
            keep = sip_tr_age(tr) <= 180;
        if (keep) {
            tr = static_cast<osip_transaction_t *>(osip_list_get_next(&it));
            continue;
        }
        // Removing through the iterator yields the next element, so the current one is saved first
        // and disposed of only when it is off the list.
        osip_transaction_t *gone = tr;
        tr = static_cast<osip_transaction_t *>(osip_list_iterator_remove(&it));
        sipstack_transaction_dispose(gone);
    }
}

void release_dialog_old_transactions(SipDialog *d)
{
    for (int side = 0; side < 2; side++) {
        osip_list_t *list = side == 0 ? &d->in_transactions : &d->out_transactions;
        osip_fsm_type_t kind = side == 0 ? NIST : NICT;
        bool passed = false;
        for (int pos = 0; !osip_list_eol(list, pos); pos++) {
            auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, pos));
            const char *m = sip_tr_method(tr);
            // Lists run newest first, so this skips everything up to and including the latest
            // SUBSCRIBE or NOTIFY, which must survive. Given NOTIFYs aged 5, 40 and 50 s, all
            // terminated, the one of 40 s is released now and the last in the next cycle.
            if (!passed) {
                if (strcasecmp(m, "SUBSCRIBE") == 0 || strcasecmp(m, "NOTIFY") == 0)
                    passed = true;
                continue;
            }
            if (tr->ctx_type == kind && terminated(tr) && sip_tr_age(tr) > 30) {
                release(tr, nullptr, d);
                break;
            }
        }
    }
}

} // namespace

void release_ended_calls(void)
{
    SipCall *next_call = nullptr;
    for (SipCall *c = g_sipstack.calls; c; c = next_call) {
        // Saved beforehand because c may be freed inside the loop; the same holds for the dialog's
        // next.
        next_call = c->next;
        bool call_gone = false;
        SipDialog *next = nullptr;
        for (SipDialog *d = c->dialogs; d; d = next) {
            next = d->next;
            if (release_stuck_transactions(c, d) == 0)
                continue;
            if (release_old_invite_transactions(c, d) == 0)
                continue;
            osip_transaction_t *bye = first_with_method(&d->in_transactions, "BYE");
            if (!bye)
                bye = first_with_method(&d->out_transactions, "BYE");
            // A finished BYE from either side ends the dialog. If it was the last one, the second
            // loop below decides about the call.
            if (bye && terminated(bye)) {
                detach_dialog_from_call(c, d);
                sip_list_unlink(c->dialogs, d);
                dialog_free(d);
                continue;
            }
            bool had_call = true;
            SipCall *check = c;
            if (release_call_if_invite_ended(c, d) == 0) {
                // The call itself may be gone now.
                had_call = false;
                for (SipCall *x = g_sipstack.calls; x; x = x->next)
                    if (x == check)
                        had_call = true;
                call_gone = !had_call;
                // The saved next dialog may have gone with the call, so the walk stops; dialogs
                // that remain are looked at in the next cycle.
                break;
            }
            // A dialog that passed all the checks but never got a number is dropped silently.
            if (d->id == -1) {
                detach_dialog_from_call(c, d);
                sip_list_unlink(c->dialogs, d);
                dialog_free(d);
            }
        }
        (void)call_gone;
    }
    // A second pass is needed because calls may have lost their last dialog in the first one.
    for (SipCall *c = g_sipstack.calls; c; c = next_call) {
        next_call = c->next;
        if (!c->dialogs && !keep_dialogless_call(c))
            release_call_context(c, nullptr);
    }
    // Run last, so that transactions released above can already be freed in this cycle if they are
    // old enough.
    free_garbage();
}

void release_ended_registrations(void)
{
    SipRegistration *next = nullptr;
    for (SipRegistration *r = g_sipstack.registrations; r; r = next) {
        next = r->next;
        // Only records being unregistered are considered. Between building and sending the final
        // REGISTER, last is null and the record must survive.
        if (r->period != 0 || !r->last)
            continue;
        int code = sip_tr_answer_code(r->last);
        // A 2xx frees the record at once. Any other result, such as a 401 that can still be
        // retried with credentials, leaves it until the request is more than 75 s old.
        if (sip_tr_age(r->last) > 75 || (code >= 200 && code <= 299)) {
            sip_list_unlink(g_sipstack.registrations, r);
            registration_free(r);
        }
    }
}

void release_ended_publications(void)
{
    SipPublication *next = nullptr;
    for (SipPublication *p = g_sipstack.publications; p; p = next) {
        next = p->next;
        // Publications follow the registration rule: period 0 and a last request that got a 2xx or
        // is over 75 s old.
        if (p->period != 0 || !p->last)
            continue;
        int code = sip_tr_answer_code(p->last);
        if (sip_tr_age(p->last) > 75 || (code >= 200 && code <= 299)) {
            sip_list_unlink(g_sipstack.publications, p);
            publication_free(p);
        }
    }
}

void release_ended_subscriptions(void)
{
    for (SipSubscription *s = g_sipstack.subscriptions; s; s = s->next) {
        if (s->dialogs) {
            osip_transaction_t *last = nullptr;
            for (SipDialog *d = s->dialogs; d && !last; d = d->next)
                last = first_with_method(&d->out_transactions, "SUBSCRIBE");
            if (last && last->ctx_type == NICT && terminated(last) && sip_tr_age(last) > 15 &&
                last->orig_request) {
                const char *expires = sip_header_value(last->orig_request, "expires");
                // Expires is compared as text, so only exactly "0" marks an unsubscribe. The
                // record then stays until that SUBSCRIBE is over 15 s old.
                if (expires && strcmp(expires, "0") == 0) {
                    sip_list_unlink(g_sipstack.subscriptions, s);
                    subscription_free(s);
                    sipstack_wakeup();
                    // The loop would read s->next from freed memory, so at most one subscription
                    // is freed per cycle.
                    return;
                }
            }
            for (SipDialog *d = s->dialogs; d; d = d->next) {
                release_dialog_old_transactions(d);
                // A subscription whose dialog is absent or still early is given up 64 s after its
                // initial SUBSCRIBE.
                if ((!d->dialog || d->dialog->state == DIALOG_EARLY) && s->initial &&
                    sip_tr_age(s->initial) > 64) {
                    sip_list_unlink(g_sipstack.subscriptions, s);
                    subscription_free(s);
                    sipstack_wakeup();
                    return;
                }
            }
        } else if (s->initial && sip_tr_age(s->initial) > 64) {
            sip_list_unlink(g_sipstack.subscriptions, s);
            subscription_free(s);
            return;
        }
    }
}

void release_notification_transactions(void)
{
    // Incoming subscriptions only have their old transactions trimmed here; the records and
    // dialogs stay.
    for (SipNotification *n = g_sipstack.notifications; n; n = n->next)
        for (SipDialog *d = n->dialogs; d; d = d->next)
            release_dialog_old_transactions(d);
}

void sipstack_release_step(void)
{
    release_ended_calls();
    release_ended_registrations();
    release_ended_publications();
    release_ended_subscriptions();
    release_notification_transactions();
}

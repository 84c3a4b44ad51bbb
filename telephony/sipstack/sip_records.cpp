// Owners of transactions, the garbage list, and the records of calls, dialogs, registrations,
// publications, outgoing and incoming subscriptions: how they are made, found and freed.
#include "sip_records.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <set>

#include <osipparser2/osip_md5.h>

#include "sip_builder.h"
#include "sip_context.h"
#include "sip_digest.h"
#include "sip_osip_util.h"
#include "sip_released_invites.h"
#include "sipstack_hooks.h"
#include "sipstack_net.h"
#include "sipstack_text.h"

namespace {

int g_registration_counter = 0;
int g_publication_counter = 0;

// Ids run from 1 to 0x7fff and then start over: after 0x7ffe comes 0x7fff, then 1. 0 is not handed
// out, since the look-ups treat ids below 1 as bad arguments.
int next_id(int &counter)
{
    if (counter >= 0x7fff)
        counter = 0;
    return ++counter;
}

// Each transaction leaves the list before it enters the garbage list, so the two do not hold it
// together. The list itself ends up empty and can be dropped with its dialog.
void move_list_to_garbage(osip_list_t *list)
{
    while (!osip_list_eol(list, 0)) {
        auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, 0));
        osip_list_remove(list, 0);
        sip_move_to_garbage(tr);
    }
}

bool in_garbage(osip_transaction_t *tr)
{
    osip_list_iterator_t it;
    for (auto *t = static_cast<osip_transaction_t *>(osip_list_get_first(&g_sipstack.garbage, &it)); t;
         t = static_cast<osip_transaction_t *>(osip_list_get_next(&it)))
        if (t == tr)
            return true;
    return false;
}

osip_transaction_t *find_in_list(osip_list_t *list, int tid)
{
    osip_list_iterator_t it;
    for (auto *t = static_cast<osip_transaction_t *>(osip_list_get_first(list, &it)); t;
         t = static_cast<osip_transaction_t *>(osip_list_get_next(&it)))
        if (t->transactionid == tid)
            return t;
    return nullptr;
}

osip_transaction_t *find_in_dialogs(SipDialog *d, int tid)
{
    for (; d; d = d->next) {
        if (osip_transaction_t *t = find_in_list(&d->in_transactions, tid))
            return t;
        if (osip_transaction_t *t = find_in_list(&d->out_transactions, tid))
            return t;
    }
    return nullptr;
}

bool matches(osip_transaction_t *t, int tid)
{
    return t && t->transactionid == tid;
}

// Nonces are stored by Call-ID, which is read from the transaction's request. The record's free
// functions therefore call this before they give the transaction away.
void remove_nonce_of(osip_transaction_t *tr)
{
    if (tr && tr->orig_request)
        nonce_table_remove(sip_call_id_number(tr->orig_request));
}

SipDialog *dialog_alloc()
{
    auto *d = static_cast<SipDialog *>(osip_malloc(sizeof(SipDialog)));
    if (!d)
        return nullptr;
    // The record comes from osip_malloc, so no constructor runs and each member must be valid as
    // zero bytes. The same holds for the other records in this file.
    memset(d, 0, sizeof *d);
    // Zero would not do for these two: -1 marks an id and a refresher that have not been assigned
    // yet. The look-ups refuse ids below 1, so the dialog cannot be found by id until it gets one.
    d->id = -1;
    d->refresher = -1;
    d->resend_time = sipstack_time_s();
    osip_list_init(&d->in_transactions);
    osip_list_init(&d->out_transactions);
    return d;
}

} // namespace

// ---- owners and garbage ----

int sip_owners_attach(osip_transaction_t *tr, SipCall *call, SipDialog *dialog, SipSubscription *subscription,
                      SipNotification *notification)
{
    if (!tr)
        return SIPSTACK_BADARG;
    auto *o = static_cast<TransactionOwners *>(osip_malloc(sizeof(TransactionOwners)));
    if (!o)
        return SIPSTACK_NOMEM;
    o->call = call;
    o->dialog = dialog;
    o->subscription = subscription;
    o->notification = notification;
    // The old block is freed after the new one has been allocated, so a failed allocation keeps
    // the previous owners.
    sipstack_transaction_free_owners(tr);
    osip_transaction_set_reserved2(tr, o);
    return 0;
}

TransactionOwners *sip_owners(osip_transaction_t *tr)
{
    return tr ? static_cast<TransactionOwners *>(osip_transaction_get_reserved2(tr)) : nullptr;
}

void sipstack_transaction_free_owners(osip_transaction_t *tr)
{
    if (!tr)
        return;
    auto *o = static_cast<TransactionOwners *>(osip_transaction_get_reserved2(tr));
    if (o)
        osip_free(o);
    // Cleared so that a second call finds nothing to free and sip_owners returns null.
    osip_transaction_set_reserved2(tr, nullptr);
}

// Retires a transaction without freeing it, since libosip2 may still have events or timers for it.
// Null is accepted, which lets the free functions pass their fields unchecked.
void sip_move_to_garbage(osip_transaction_t *tr)
{
    if (!tr)
        return;
    // The owners go first: the record that retires the transaction is usually about to be freed,
    // and a late event must not reach it through these pointers.
    sipstack_transaction_free_owners(tr);
    // A transaction can be reached from more than one place, and a second entry in the list would
    // lead to it being released twice.
    if (!in_garbage(tr))
        osip_list_add(&g_sipstack.garbage, tr, 0);
}

// Takes the transaction out of the list without freeing it. The result tells the caller whether
// this list held it.
bool sip_tr_list_remove(osip_list_t *list, osip_transaction_t *tr)
{
    for (int pos = 0; !osip_list_eol(list, pos); pos++) {
        if (osip_list_get(list, pos) == tr) {
            osip_list_remove(list, pos);
            return true;
        }
    }
    return false;
}

// ---- calls ----

SipCall *call_new(void)
{
    auto *c = static_cast<SipCall *>(osip_malloc(sizeof(SipCall)));
    if (!c)
        return nullptr;
    memset(c, 0, sizeof *c);
    // The zeroed record is not in the global list and has no usable id; the caller gives it both.
    c->id = -1;
    return c;
}

int call_find(int id, SipCall **out)
{
    *out = nullptr;
    if (id < 1)
        return SIPSTACK_BADARG;
    for (SipCall *c = g_sipstack.calls; c; c = c->next)
        if (c->id == id) {
            *out = c;
            return 0;
        }
    return SIPSTACK_NOTFOUND;
}

void call_set_expiry(SipCall *call)
{
    // Sets a limit of 180 seconds from now; calling it again restarts the period.
    if (call)
        call->expiry = sipstack_time_s() + 180;
}

// The two initial INVITEs hang on the call and outlive the dialog, so their owner pointer to it
// has to be cleared before it is freed. Transactions in the dialog's own lists lose their owners
// in dialog_free.
void detach_dialog_from_call(SipCall *call, SipDialog *dialog)
{
    if (!call)
        return;
    osip_transaction_t *own[2] = {call->in_invite, call->out_invite};
    for (osip_transaction_t *tr : own) {
        TransactionOwners *o = sip_owners(tr);
        if (o && o->dialog == dialog)
            o->dialog = nullptr;
    }
}

void dialog_list_free(SipDialog *&head)
{
    while (SipDialog *d = head) {
        // Unlinking moves head on to the next dialog before this one is freed. That also ends the
        // loop, which runs until head is null.
        sip_list_unlink(head, d);
        dialog_free(d);
    }
}

// The caller has to take the call out of the global list first, as sipstack_free_records does.
void call_free(SipCall *call)
{
    if (!call)
        return;
    // One removal is enough for the call: the incoming INVITE supplies the Call-ID, or the
    // outgoing one when there is none.
    remove_nonce_of(call->in_invite ? call->in_invite : call->out_invite);
    while (SipDialog *d = call->dialogs) {
        detach_dialog_from_call(call, d);
        sip_list_unlink(call->dialogs, d);
        dialog_free(d);
    }
    sip_move_to_garbage(call->in_invite);
    sip_move_to_garbage(call->out_invite);
    osip_free(call);
}

// ---- dialogs ----

int dialog_new_server(SipDialog **out, osip_message_t *request, osip_message_t *answer)
{
    *out = nullptr;
    SipDialog *d = dialog_alloc();
    if (!d)
        return SIPSTACK_NOMEM;
    int rc = osip_dialog_init_as_uas(&d->dialog, request, answer);
    if (rc != 0 || !d->dialog) {
        // A plain free is enough here, as the new dialog has empty lists and no messages yet.
        osip_free(d);
        return rc != 0 ? rc : SIPSTACK_NOMEM;
    }
    d->dialog->local_cseq = 1;
    *out = d;
    return 0;
}

int dialog_new_client(SipDialog **out, osip_message_t *msg)
{
    *out = nullptr;
    if (!msg)
        return SIPSTACK_BADARG;
    SipDialog *d = dialog_alloc();
    if (!d)
        return SIPSTACK_NOMEM;
    // A response sets the dialog up from the caller's side in the usual way. A request from the
    // peer can also create it, as when a NOTIFY arrives before the answer to the SUBSCRIBE.
    int rc = MSG_IS_RESPONSE(msg) ? osip_dialog_init_as_uac(&d->dialog, msg)
                                  : osip_dialog_init_as_uac_with_remote_request(&d->dialog, msg, -1);
    if (rc != 0 || !d->dialog) {
        osip_free(d);
        return rc != 0 ? rc : SIPSTACK_NOMEM;
    }
    // A request has no status code from which a state could follow, so the dialog is marked
    // confirmed by hand.
    if (!MSG_IS_RESPONSE(msg))
        osip_dialog_set_state(d->dialog, DIALOG_CONFIRMED);
    *out = d;
    return 0;
}

// Frees the dialog, its stored messages and the libosip2 dialog, while its transactions live on in
// the garbage list. The caller must have unlinked it from its record and, for a call, run
// detach_dialog_from_call.
void dialog_free(SipDialog *dialog)
{
    if (!dialog)
        return;
    move_list_to_garbage(&dialog->in_transactions);
    move_list_to_garbage(&dialog->out_transactions);
    if (dialog->stored_200ok)
        osip_message_free(dialog->stored_200ok);
    if (dialog->ack)
        osip_message_free(dialog->ack);
    if (dialog->dialog)
        osip_dialog_free(dialog->dialog);
    osip_free(dialog);
    sipstack_update();
}

void set_dialog_state(SipDialog *dialog, int state)
{
    if (dialog)
        dialog->state = state;
}

int dialog_store_200ok(SipDialog *dialog, osip_message_t *answer)
{
    if (!dialog || !answer)
        return SIPSTACK_BADARG;
    // Cloned before the old copy is freed, so the previous answer survives a failure. The answer
    // passed in remains the caller's, who may go on to send it.
    SipMessagePtr copy = sip_message_clone(answer);
    if (!copy)
        return SIPSTACK_NOMEM;
    if (dialog->stored_200ok)
        osip_message_free(dialog->stored_200ok);
    dialog->stored_200ok = copy.release();
    // A new answer restarts the resend schedule: first due in one second, with the count back at
    // 0.
    dialog->resend_time = sipstack_time_s() + 1;
    dialog->resend_count = 0;
    return 0;
}

int find_call_dialog(int did, SipCall **call, SipDialog **dialog)
{
    *call = nullptr;
    *dialog = nullptr;
    if (did < 1)
        return SIPSTACK_BADARG;
    for (SipCall *c = g_sipstack.calls; c; c = c->next)
        for (SipDialog *d = c->dialogs; d; d = d->next)
            if (d->id == did) {
                *call = c;
                *dialog = d;
                return 0;
            }
    return SIPSTACK_NOTFOUND;
}

// The record comes back along with the dialog because a dialog has no pointer to it. Both outputs
// are null unless the result is 0.
int find_notification_dialog(int did, SipNotification **n, SipDialog **dialog)
{
    *n = nullptr;
    *dialog = nullptr;
    if (did < 1)
        return SIPSTACK_BADARG;
    for (SipNotification *x = g_sipstack.notifications; x; x = x->next)
        for (SipDialog *d = x->dialogs; d; d = d->next)
            if (d->id == did) {
                *n = x;
                *dialog = d;
                return 0;
            }
    return SIPSTACK_NOTFOUND;
}

int find_subscription_dialog(int did, SipSubscription **s, SipDialog **dialog)
{
    *s = nullptr;
    *dialog = nullptr;
    if (did < 1)
        return SIPSTACK_BADARG;
    for (SipSubscription *x = g_sipstack.subscriptions; x; x = x->next)
        for (SipDialog *d = x->dialogs; d; d = d->next)
            if (d->id == did) {
                *s = x;
                *dialog = d;
                return 0;
            }
    return SIPSTACK_NOTFOUND;
}

// ---- registrations ----

void registration_set_id_counter(int value)
{
    // The next registration gets value + 1, or 1 when value is 0x7fff or more.
    g_registration_counter = value;
}

// Copies the three strings, gives the record an id and derives its line text. It is not linked
// into the global list here; null means that memory ran out.
SipRegistration *registration_new(const char *aor, const char *registrar, const char *contact)
{
    auto *r = static_cast<SipRegistration *>(osip_malloc(sizeof(SipRegistration)));
    if (!r)
        return nullptr;
    memset(r, 0, sizeof *r);
    r->period = 3600;
    r->aor = aor ? osip_strdup(aor) : nullptr;
    r->registrar = registrar ? osip_strdup(registrar) : nullptr;
    r->contact = contact ? osip_strdup(contact) : nullptr;
    // A null argument is allowed and stays null; the failure is an argument that was given but
    // could not be copied. The id is drawn after this, so a failed attempt does not use one up.
    if ((aor && !r->aor) || (registrar && !r->registrar) || (contact && !r->contact)) {
        osip_free(r->aor);
        osip_free(r->registrar);
        osip_free(r->contact);
        osip_free(r);
        return nullptr;
    }
    r->id = next_id(g_registration_counter);

    char local[64] = "", masq[64], port[10];
    guess_local_ip(SIPSTACK_FAMILY_IPV4, local, sizeof local);
    sip_masquerade(masq, sizeof masq, port, sizeof port);
    char text[2048];
    // The random number at the end makes the digest differ between two registrations with the same
    // address, registrar and local endpoint.
    snprintf(text, sizeof text, "%s:%s:%s:%s:%s:%u", aor ? aor : "", registrar ? registrar : "", local, masq,
             port, sip_random_number());
    osip_MD5_CTX ctx;
    unsigned char digest[16];
    osip_MD5Init(&ctx);
    osip_MD5Update(&ctx, reinterpret_cast<unsigned char *>(text), unsigned(strlen(text)));
    osip_MD5Final(digest, &ctx);
    char hex[33];
    digest_to_hex(digest, hex);
    // Keeps the first 15 of the 32 hex digits, with the end mark in the sixteenth place.
    memcpy(r->line, hex, 15);
    r->line[15] = '\0';
    return r;
}

int registration_find(int rid, SipRegistration **out)
{
    *out = nullptr;
    if (rid < 1)
        return SIPSTACK_BADARG;
    for (SipRegistration *r = g_sipstack.registrations; r; r = r->next)
        if (r->id == rid) {
            *out = r;
            return 0;
        }
    return SIPSTACK_NOTFOUND;
}

int registration_find_by_transaction(osip_transaction_t *tr, SipRegistration **out)
{
    *out = nullptr;
    if (!tr)
        return SIPSTACK_BADARG;
    for (SipRegistration *r = g_sipstack.registrations; r; r = r->next)
        if (r->last == tr) {
            *out = r;
            return 0;
        }
    return SIPSTACK_NOTFOUND;
}

// Expects a record that is no longer linked. The nonce goes first, while the last transaction can
// still be read through the record.
void registration_free(SipRegistration *reg)
{
    if (!reg)
        return;
    remove_nonce_of(reg->last);
    sip_move_to_garbage(reg->last);
    osip_free(reg->aor);
    osip_free(reg->registrar);
    osip_free(reg->contact);
    osip_free(reg);
}

// ---- publications ----

SipPublication *publication_new(const char *aor, const char *expires)
{
    auto *p = static_cast<SipPublication *>(osip_malloc(sizeof(SipPublication)));
    if (!p)
        return nullptr;
    memset(p, 0, sizeof *p);
    p->id = next_id(g_publication_counter);
    sip_copy_text(p->aor, aor);
    // A missing text and one that does not start with a number both give a period of 0.
    p->period = expires ? atoi(expires) : 0;
    return p;
}

int publication_find_by_tid(int tid, SipPublication **out)
{
    *out = nullptr;
    for (SipPublication *p = g_sipstack.publications; p; p = p->next)
        if (p->last && p->last->transactionid == tid) {
            *out = p;
            return 0;
        }
    return SIPSTACK_NOTFOUND;
}

int publication_find_by_aor(const char *aor, SipPublication **out)
{
    *out = nullptr;
    if (!aor)
        return SIPSTACK_BADARG;
    for (SipPublication *p = g_sipstack.publications; p; p = p->next)
        if (strcasecmp(p->aor, aor) == 0) {
            *out = p;
            return 0;
        }
    return SIPSTACK_NOTFOUND;
}

// More than a look-up: when the answer is a 2xx, its SIP-ETag is stored in the publication for
// later requests.
int publication_find_by_transaction(osip_transaction_t *tr, osip_message_t *answer, SipPublication **out)
{
    *out = nullptr;
    for (SipPublication *p = g_sipstack.publications; p; p = p->next) {
        if (p->last != tr)
            continue;
        if (answer && MSG_IS_STATUS_2XX(answer)) {
            const char *etag = sip_header_value(answer, "sip-etag");
            // An answer without the header leaves the earlier tag in place.
            if (etag)
                sip_copy_text(p->etag, etag);
        }
        *out = p;
        return 0;
    }
    return SIPSTACK_NOTFOUND;
}

void publication_free(SipPublication *pub)
{
    if (!pub)
        return;
    remove_nonce_of(pub->last);
    sip_move_to_garbage(pub->last);
    osip_free(pub);
}

// ---- outgoing subscriptions ----

void subscription_free(SipSubscription *sub)
{
    if (!sub)
        return;
    // Both transactions may carry a nonce entry, so each is handled before either is moved to the
    // garbage list.
    remove_nonce_of(sub->initial);
    remove_nonce_of(sub->incoming);
    dialog_list_free(sub->dialogs);
    sip_move_to_garbage(sub->initial);
    sip_move_to_garbage(sub->incoming);
    osip_free(sub);
}

// ---- incoming subscriptions ----

int notification_new(SipNotification **out, osip_message_t *subscribe)
{
    *out = nullptr;
    osip_contact_t *contact = nullptr;
    // The Contact is checked and not kept. A SUBSCRIBE without one is refused, because requests in
    // the dialog would have no target.
    if (!subscribe || osip_message_get_contact(subscribe, 0, &contact) < 0 || !contact)
        return SIPSTACK_FAILED;
    auto *n = static_cast<SipNotification *>(osip_malloc(sizeof(SipNotification)));
    if (!n)
        return SIPSTACK_NOMEM;
    memset(n, 0, sizeof *n);
    // Starts as pending; moving on to active is left to the caller, as are the id and the link
    // into the global list.
    n->state = SIP_SUBSCRIPTION_PENDING;
    notification_set_expiry(n, subscribe);
    *out = n;
    return 0;
}

void notification_set_expiry(SipNotification *n, osip_message_t *request)
{
    if (!n)
        return;
    int expires = sip_expires_value(request);
    // Without a usable Expires header the subscription lasts 600 seconds. At clock 1000, "3600"
    // gives 4600 and a missing header gives 1600. A value of 0 is kept and sets the expiry to now.
    n->expiry = sipstack_time_s() + (expires >= 0 ? expires : 600);
}

int notification_add_expires(SipNotification *n, osip_message_t *answer)
{
    if (!n || !answer)
        return SIPSTACK_BADARG;
    int64_t left = n->expiry - sipstack_time_s();
    char text[24];
    // The time left is rounded up to 0 once it is past. A subscription of 3600 seconds answered
    // after 5 seconds says 3595.
    snprintf(text, sizeof text, "%lld", static_cast<long long>(left > 0 ? left : 0));
    return osip_message_set_expires(answer, text);
}

osip_transaction_t *notification_last_notify(SipNotification *n, SipDialog *dialog)
{
    // The dialog's own NOTIFY comes first. The record's last transaction is the fallback and needs
    // the method check, since it may be of another kind.
    if (dialog)
        if (osip_transaction_t *tr = first_with_method(&dialog->out_transactions, "NOTIFY"))
            return tr;
    if (n && n->last && strcasecmp(sip_tr_method(n->last), "NOTIFY") == 0)
        return n->last;
    return nullptr;
}

osip_transaction_t *notification_last_subscribe(SipNotification *n, SipDialog *dialog)
{
    if (dialog)
        if (osip_transaction_t *tr = first_with_method(&dialog->in_transactions, "SUBSCRIBE"))
            return tr;
    // The SUBSCRIBE that opened the subscription stands in while the dialog has had no refresh.
    return n ? n->initial : nullptr;
}

// Expects a record already taken out of the global list, and frees its dialogs along with it.
void notification_free(SipNotification *n)
{
    if (!n)
        return;
    remove_nonce_of(n->initial ? n->initial : n->last);
    dialog_list_free(n->dialogs);
    sip_move_to_garbage(n->initial);
    // Both fields may name the same transaction, which is then retired once.
    if (n->last != n->initial)
        sip_move_to_garbage(n->last);
    osip_free(n);
}

// Searches each kind of record in turn, comparing ids and not pointers, and returns a borrowed
// transaction.
osip_transaction_t *sipstack_find_transaction_any(int tid)
{
    if (tid <= 0)
        return nullptr;
    for (SipCall *c = g_sipstack.calls; c; c = c->next) {
        if (matches(c->in_invite, tid))
            return c->in_invite;
        if (matches(c->out_invite, tid))
            return c->out_invite;
        if (osip_transaction_t *t = find_in_dialogs(c->dialogs, tid))
            return t;
    }
    for (SipSubscription *s = g_sipstack.subscriptions; s; s = s->next) {
        if (matches(s->initial, tid))
            return s->initial;
        if (matches(s->incoming, tid))
            return s->incoming;
        if (osip_transaction_t *t = find_in_dialogs(s->dialogs, tid))
            return t;
    }
    for (SipNotification *n = g_sipstack.notifications; n; n = n->next) {
        if (matches(n->initial, tid))
            return n->initial;
        if (matches(n->last, tid))
            return n->last;
        if (osip_transaction_t *t = find_in_dialogs(n->dialogs, tid))
            return t;
    }
    for (SipRegistration *r = g_sipstack.registrations; r; r = r->next)
        if (matches(r->last, tid))
            return r->last;
    for (SipPublication *p = g_sipstack.publications; p; p = p->next)
        if (matches(p->last, tid))
            return p->last;
    // The garbage list comes last, so a transaction whose record is gone is still found until it
    // is released.
    return find_in_list(&g_sipstack.garbage, tid);
}

// Each record is unlinked before it is freed, so the global lists stay valid throughout. The
// transactions are not freed here: they collect in the garbage list, which must be emptied
// separately.
void sipstack_free_records(void)
{
    while (SipCall *c = g_sipstack.calls) {
        sip_list_unlink(g_sipstack.calls, c);
        call_free(c);
    }
    while (SipSubscription *s = g_sipstack.subscriptions) {
        sip_list_unlink(g_sipstack.subscriptions, s);
        subscription_free(s);
    }
    while (SipNotification *n = g_sipstack.notifications) {
        sip_list_unlink(g_sipstack.notifications, n);
        notification_free(n);
    }
    while (SipRegistration *r = g_sipstack.registrations) {
        sip_list_unlink(g_sipstack.registrations, r);
        registration_free(r);
    }
    while (SipPublication *p = g_sipstack.publications) {
        sip_list_unlink(g_sipstack.publications, p);
        publication_free(p);
    }
    // With no record left, ids can start again at 1 without meeting an old one.
    g_registration_counter = 0;
    g_publication_counter = 0;
}

namespace {

// Gathers transactions in a set because the same one is often in a libosip2 list and in a record.
// Ageing it in both places would shift its times twice.
void collect(std::set<osip_transaction_t *> &all, osip_transaction_t *tr)
{
    if (tr)
        all.insert(tr);
}

void collect_list(std::set<osip_transaction_t *> &all, osip_list_t *list)
{
    osip_list_iterator_t it;
    for (auto *t = static_cast<osip_transaction_t *>(osip_list_get_first(list, &it)); t;
         t = static_cast<osip_transaction_t *>(osip_list_get_next(&it)))
        all.insert(t);
}

void age_dialogs(std::set<osip_transaction_t *> &all, SipDialog *d, int64_t s)
{
    for (; d; d = d->next) {
        collect_list(all, &d->in_transactions);
        collect_list(all, &d->out_transactions);
        // The dialog's own times are shifted directly, since each dialog is visited once through
        // its record.
        d->resend_time -= s;
        d->session_start -= s;
    }
}

} // namespace

// Makes the stack look s seconds older by moving stored times back and leaving the clock alone.
// With s = 60 a birth time of 1000 becomes 940, so sip_tr_age grows by 60, and a subscription with
// 100 seconds left has 40.
void sipstack_age_by(int64_t s)
{
    std::set<osip_transaction_t *> all;
    // libosip2's lists exist only while the stack is initialised; the records below are walked
    // either way.
    if (g_sipstack.osip) {
        collect_list(all, &g_sipstack.osip->osip_ict_transactions);
        collect_list(all, &g_sipstack.osip->osip_ist_transactions);
        collect_list(all, &g_sipstack.osip->osip_nict_transactions);
        collect_list(all, &g_sipstack.osip->osip_nist_transactions);
    }
    collect_list(all, &g_sipstack.garbage);
    for (SipCall *c = g_sipstack.calls; c; c = c->next) {
        collect(all, c->in_invite);
        collect(all, c->out_invite);
        c->expiry -= s;
        age_dialogs(all, c->dialogs, s);
    }
    for (SipSubscription *x = g_sipstack.subscriptions; x; x = x->next) {
        collect(all, x->initial);
        collect(all, x->incoming);
        age_dialogs(all, x->dialogs, s);
    }
    for (SipNotification *n = g_sipstack.notifications; n; n = n->next) {
        collect(all, n->initial);
        collect(all, n->last);
        n->expiry -= s;
        age_dialogs(all, n->dialogs, s);
    }
    for (SipRegistration *r = g_sipstack.registrations; r; r = r->next)
        collect(all, r->last);
    for (SipPublication *p = g_sipstack.publications; p; p = p->next)
        collect(all, p->last);
    released_invites_age_by(s);
    // Shifted after the collection is complete, once for each distinct transaction.
    for (osip_transaction_t *tr : all) {
        tr->birth_time -= time_t(s);
        // Zero means not completed yet and has to stay zero; shifted, it would look like a real
        // time.
        if (tr->completed_time)
            tr->completed_time -= time_t(s);
    }
}

// Look-ups of a call's and a dialog's transactions by method and time.
#include <string.h>
#include <strings.h>

#include "sip_builder.h"
#include "sip_osip_util.h"

namespace {

// libosip2 runs INVITE on its own two state machines, ICT for outgoing and IST for incoming, so
// the type is enough and the method text need not be compared.
bool is_invite(osip_transaction_t *tr)
{
    return tr && (tr->ctx_type == ICT || tr->ctx_type == IST);
}

osip_transaction_t *first_invite(osip_list_t *list)
{
    for (int pos = 0; !osip_list_eol(list, pos); pos++) {
        auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, pos));
        if (is_invite(tr))
            return tr;
    }
    return nullptr;
}

// On equal birth times the outgoing transaction wins. The stamps are whole seconds, so ties do
// happen: out 1000 and in 1000 gives out, in 1001 gives in.
osip_transaction_t *later(osip_transaction_t *out, osip_transaction_t *in)
{
    if (!out)
        return in;
    if (!in)
        return out;
    return in->birth_time > out->birth_time ? in : out;
}

} // namespace

// The pointer belongs to the message and is valid as long as its top Via is.
const char *top_via_transport(const osip_message_t *msg)
{
    osip_via_t *via = sip_top_via(msg);
    return via ? via->protocol : nullptr;
}

osip_transaction_t *first_with_method(osip_list_t *list, const char *method)
{
    // An empty method is refused because sip_tr_method returns "" for a transaction without a
    // CSeq, which would then match.
    if (!list || !method || !method[0])
        return nullptr;
    for (int pos = 0; !osip_list_eol(list, pos); pos++) {
        auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, pos));
        if (tr && strcasecmp(sip_tr_method(tr), method) == 0)
            return tr;
    }
    return nullptr;
}

// An INVITE inside the dialog takes precedence over the one that started the call, which is the
// fallback. "Last" rests on the list order: the first entry is the newest when transactions are
// added at the front.
osip_transaction_t *last_outgoing_invite(SipCall *call, SipDialog *dialog)
{
    if (dialog)
        if (osip_transaction_t *tr = first_invite(&dialog->out_transactions))
            return tr;
    return call ? call->out_invite : nullptr;
}

osip_transaction_t *last_incoming_invite(SipCall *call, SipDialog *dialog)
{
    if (dialog)
        if (osip_transaction_t *tr = first_invite(&dialog->in_transactions))
            return tr;
    return call ? call->in_invite : nullptr;
}

osip_transaction_t *last_invite(SipCall *call, SipDialog *dialog)
{
    return later(last_outgoing_invite(call, dialog), last_incoming_invite(call, dialog));
}

// Looks at the dialog alone. Unlike the INVITE look-ups there is no fallback to the call, so a
// null dialog gives null.
osip_transaction_t *last_outgoing_request(SipCall *, SipDialog *dialog, const char *method)
{
    return dialog ? first_with_method(&dialog->out_transactions, method) : nullptr;
}

osip_transaction_t *last_incoming_request(SipCall *, SipDialog *dialog, const char *method)
{
    return dialog ? first_with_method(&dialog->in_transactions, method) : nullptr;
}

osip_transaction_t *last_request(SipCall *call, SipDialog *dialog, const char *method)
{
    return later(last_outgoing_request(call, dialog, method), last_incoming_request(call, dialog, method));
}

// Unlinks the transaction from the call's fields or dialog lists and stops at the first place that
// holds it. It neither frees the transaction nor drops its owners; the caller has to place it
// elsewhere, for example with sip_move_to_garbage.
int detach_transaction(osip_transaction_t *tr, SipCall *call)
{
    if (!tr || !call)
        return SIPSTACK_NOTFOUND;
    if (call->in_invite == tr) {
        call->in_invite = nullptr;
        return 0;
    }
    for (SipDialog *d = call->dialogs; d; d = d->next)
        if (sip_tr_list_remove(&d->in_transactions, tr))
            return 0;
    if (call->out_invite == tr) {
        call->out_invite = nullptr;
        return 0;
    }
    for (SipDialog *d = call->dialogs; d; d = d->next)
        if (sip_tr_list_remove(&d->out_transactions, tr))
            return 0;
    return SIPSTACK_NOTFOUND;
}

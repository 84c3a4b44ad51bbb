// The thin ownership and look-up layer over libosip2.
#include "sip_osip_util.h"

#include <atomic>
#include <mutex>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "sipstack/sip_stack.h"
#include "sipstack_net.h"

namespace {

std::atomic<int> g_t1_ms{2000};

void rearm(struct timeval *start, int length)
{
    // A start of -1 marks a timer that libosip2 has not started, and a length of 0 or less one
    // that is switched off. Setting a start time for either would make it fire.
    if (start->tv_sec == -1 || length <= 0)
        return;
    // The deadline is the present time plus the length in ms, replacing the one computed with
    // libosip2's own length.
    osip_gettimeofday(start, nullptr);
    add_gettimeofday(start, length);
}

} // namespace

SipMessagePtr sip_message_clone(const osip_message_t *msg)
{
    if (!msg)
        return SipMessagePtr();
    osip_message_t *copy = nullptr;
    if (osip_message_clone(msg, &copy) != 0)
        return SipMessagePtr();
    return SipMessagePtr(copy);
}

void sipstack_set_t1_ms(int t1)
{
    // Atomic, so it can be changed while another thread creates transactions. Transactions that
    // exist already keep their timers.
    g_t1_ms.store(t1 > 0 ? t1 : 2000);
}
int sipstack_t1_ms(void)
{
    return g_t1_ms.load();
}

void sipstack_transaction_set_timers(osip_transaction_t *tr)
{
    if (!tr)
        return;
    int t1 = sipstack_t1_ms();
    // With the default T1 of 2000 ms this is 128000 ms, so an unanswered request times out after
    // 128 seconds.
    int t64 = 64 * t1;
    if (tr->ict_context) {
        osip_ict_t *c = tr->ict_context;
        // Timer A drives retransmissions. libosip2 gives it no positive length on reliable
        // transports, and the test keeps it off there.
        if (c->timer_a_length > 0)
            c->timer_a_length = t1;
        // The time-out applies on every transport, so it is set without a test.
        c->timer_b_length = t64;
        if (c->timer_d_length > 0)
            c->timer_d_length = t64;
        rearm(&c->timer_a_start, c->timer_a_length);
        rearm(&c->timer_b_start, c->timer_b_length);
    }
    // Same scheme as for INVITE: E retransmits where the transport needs it, F limits the whole
    // transaction.
    if (tr->nict_context) {
        osip_nict_t *c = tr->nict_context;
        if (c->timer_e_length > 0)
            c->timer_e_length = t1;
        c->timer_f_length = t64;
        rearm(&c->timer_e_start, c->timer_e_length);
        rearm(&c->timer_f_start, c->timer_f_length);
    }
    // For the server side the lengths alone are rewritten. These timers start when the transaction
    // reaches its later states, so there is no deadline to move yet.
    if (tr->ist_context) {
        osip_ist_t *c = tr->ist_context;
        if (c->timer_g_length > 0)
            c->timer_g_length = t1;
        c->timer_h_length = t64;
    }
    if (tr->nist_context) {
        osip_nist_t *c = tr->nist_context;
        if (c->timer_j_length > 0)
            c->timer_j_length = t64;
    }
}

// Returns 0 with a transaction in out, or an error with out null. The message stays with the
// caller.
int sipstack_transaction_init(osip_transaction_t **out, osip_fsm_type_t kind, osip_t *osip,
                              osip_message_t *msg)
{
    *out = nullptr;
    if (!osip || !msg)
        return -2;
    osip_transaction_t *tr = nullptr;
    int rc = osip_transaction_init(&tr, kind, osip, msg);
    if (rc != 0 || !tr)
        return rc != 0 ? rc : -4;
    osip_srv_record_t record;
    // Cleared first, so that the name test below reads an empty string when the look-up fills in
    // nothing.
    memset(&record, 0, sizeof record);
    // A failed SRV look-up is no error: the transaction then simply has no record attached.
    if (srv_lookup(msg, &record) == 0 && record.name[0] != '\0')
        osip_transaction_set_srv_record(tr, &record);
    // Has to follow osip_transaction_init, which creates the context that holds the timers.
    sipstack_transaction_set_timers(tr);
    *out = tr;
    return 0;
}

// Puts the message in the transaction's event queue and returns; nothing is sent until the state
// machine executes. That is why callers wake the stack or run the machine themselves afterwards.
int sip_transaction_hand(osip_transaction_t *tr, SipMessagePtr msg)
{
    if (!tr || !msg)
        return -2;
    osip_event_t *evt = osip_new_outgoing_sipmessage(msg.get());
    // The message is still held by msg here, so it is freed on return.
    if (!evt)
        return -4;
    msg.release(); // the event owns it now
    // The event is built from the message alone and does not know its transaction, so the id is
    // filled in by hand.
    evt->transactionid = tr->transactionid;
    return osip_transaction_add_event(tr, evt);
}

void sipstack_run_transactions(osip_t *osip)
{
    if (!osip)
        return;
    // Timers come first because an expired one queues an event, which the execute calls below then
    // handle in the same pass. Client machines run before server machines, an order that
    // insubscription_send_answer has to work around.
    osip_timers_ict_execute(osip);
    osip_timers_nict_execute(osip);
    osip_timers_ist_execute(osip);
    osip_timers_nist_execute(osip);
    osip_ict_execute(osip);
    osip_nict_execute(osip);
    osip_ist_execute(osip);
    osip_nist_execute(osip);
}

bool sip_tr_is_client(const osip_transaction_t *tr)
{
    return tr && (tr->ctx_type == ICT || tr->ctx_type == NICT);
}

bool sip_tr_finished(const osip_transaction_t *tr)
{
    if (!tr)
        return false;
    // The states of the four machines are distinct values of one enum, so a single switch covers
    // them without looking at the transaction type.
    switch (tr->state) {
    case ICT_COMPLETED:
    case ICT_TERMINATED:
    case IST_COMPLETED:
    case IST_CONFIRMED:
    case IST_TERMINATED:
    case NICT_COMPLETED:
    case NICT_TERMINATED:
    case NIST_COMPLETED:
    case NIST_TERMINATED:
        return true;
    default:
        return false;
    }
}

bool sip_tr_terminated(const osip_transaction_t *tr)
{
    return tr && (tr->state == ICT_TERMINATED || tr->state == IST_TERMINATED ||
                  tr->state == NICT_TERMINATED || tr->state == NIST_TERMINATED);
}

// Prefers the CSeq of the original request and falls back to the copy in the transaction. The
// result is not null, so it can go straight into strcasecmp.
const char *sip_tr_method(const osip_transaction_t *tr)
{
    if (!tr || !tr->orig_request || !tr->orig_request->cseq || !tr->orig_request->cseq->method) {
        if (tr && tr->cseq && tr->cseq->method)
            return tr->cseq->method;
        return "";
    }
    return tr->orig_request->cseq->method;
}

int sip_tr_answer_code(const osip_transaction_t *tr)
{
    return tr && tr->last_response ? tr->last_response->status_code : 0;
}

const char *sip_param(osip_list_t *params, const char *name)
{
    if (!params || !name)
        return nullptr;
    osip_uri_param_t *p = nullptr;
    if (osip_uri_param_get_byname(params, const_cast<char *>(name), &p) != 0 || !p)
        return nullptr;
    // A parameter without a value, such as ";lr", gives "" and a missing one gives null, so
    // callers can tell them apart.
    return p->gvalue ? p->gvalue : "";
}

bool sip_has_param(osip_list_t *params, const char *name)
{
    if (!params || !name)
        return false;
    osip_uri_param_t *p = nullptr;
    return osip_uri_param_get_byname(params, const_cast<char *>(name), &p) == 0 && p;
}

bool sip_remove_param(osip_list_t *params, const char *name)
{
    if (!params)
        return false;
    // osip_list_remove works by position, so pos is counted in step with the iterator. The
    // iterator is not used again after the removal, since the function returns there.
    int pos = 0;
    osip_list_iterator_t it;
    auto *p = static_cast<osip_uri_param_t *>(osip_list_get_first(params, &it));
    while (p) {
        if (p->gname && strcasecmp(p->gname, name) == 0) {
            osip_list_remove(params, pos);
            osip_uri_param_free(p);
            return true;
        }
        pos++;
        p = static_cast<osip_uri_param_t *>(osip_list_get_next(&it));
    }
    return false;
}

int sip_add_param(osip_list_t *params, const char *name, const char *value)
{
    char *n = osip_strdup(name);
    char *v = value ? osip_strdup(value) : nullptr;
    if (!n || (value && !v)) {
        osip_free(n);
        osip_free(v);
        return -4;
    }
    // On success the list owns both strings; on failure they are still ours and are freed below.
    int rc = osip_uri_param_add(params, n, v);
    if (rc != 0) {
        osip_free(n);
        osip_free(v);
    }
    return rc;
}

// The search starts at index pos, so a caller can reach later headers of the same name. The header
// remains the message's.
osip_header_t *sip_header(const osip_message_t *msg, const char *name, int pos)
{
    if (!msg)
        return nullptr;
    osip_header_t *h = nullptr;
    if (osip_message_header_get_byname(msg, name, pos, &h) < 0)
        return nullptr;
    return h;
}

const char *sip_header_value(const osip_message_t *msg, const char *name)
{
    osip_header_t *h = sip_header(msg, name);
    return h ? h->hvalue : nullptr;
}

int sip_remove_headers(osip_message_t *msg, const char *name)
{
    if (!msg)
        return 0;
    int removed = 0;
    int pos = 0;
    while (!osip_list_eol(&msg->headers, pos)) {
        auto *h = static_cast<osip_header_t *>(osip_list_get(&msg->headers, pos));
        if (h && h->hname && strcasecmp(h->hname, name) == 0) {
            // pos stays put after a removal because the next header moves into its place. With A,
            // X, X, B both X are removed at position 1, and then B is looked at there.
            osip_list_remove(&msg->headers, pos);
            osip_header_free(h);
            removed++;
        } else {
            pos++;
        }
    }
    if (removed)
        osip_message_force_update(msg);
    return removed;
}

int sip_prepend_header(osip_message_t *msg, const char *name, const char *value)
{
    osip_header_t *h = nullptr;
    if (osip_header_init(&h) != 0)
        return -4;
    h->hname = osip_strdup(name);
    h->hvalue = value ? osip_strdup(value) : nullptr;
    if (!h->hname) {
        osip_header_free(h);
        return -4;
    }
    osip_list_add(&msg->headers, h, 0);
    osip_message_force_update(msg);
    return 0;
}

// Later headers of the same name are left as they are.
int sip_replace_header(osip_message_t *msg, const char *name, const char *value)
{
    osip_header_t *h = sip_header(msg, name);
    if (!h)
        return osip_message_set_header(msg, name, value);
    // Copied before the old value is freed: a failed allocation leaves the header unchanged, and
    // value may even point into the old text.
    char *v = osip_strdup(value);
    if (!v)
        return -4;
    osip_free(h->hvalue);
    h->hvalue = v;
    osip_message_force_update(msg);
    return 0;
}

void sip_remove_authorizations(osip_message_t *msg)
{
    if (!msg)
        return;
    // Removes from the front until the list is empty. Each entry is taken out before it is freed,
    // so the list holds no dead pointer.
    while (!osip_list_eol(&msg->authorizations, 0)) {
        auto *a = static_cast<osip_authorization_t *>(osip_list_get(&msg->authorizations, 0));
        osip_list_remove(&msg->authorizations, 0);
        osip_authorization_free(a);
    }
    while (!osip_list_eol(&msg->proxy_authorizations, 0)) {
        auto *a = static_cast<osip_proxy_authorization_t *>(osip_list_get(&msg->proxy_authorizations, 0));
        osip_list_remove(&msg->proxy_authorizations, 0);
        osip_proxy_authorization_free(a);
    }
    osip_message_force_update(msg);
}

osip_via_t *sip_top_via(const osip_message_t *msg)
{
    if (!msg)
        return nullptr;
    return static_cast<osip_via_t *>(osip_list_get(&msg->vias, 0));
}

const char *sip_via_branch(const osip_message_t *msg)
{
    osip_via_t *via = sip_top_via(msg);
    return via ? sip_param(&via->via_params, "branch") : nullptr;
}

int sip_cseq_number(const osip_message_t *msg)
{
    if (!msg || !msg->cseq || !msg->cseq->number)
        return -1;
    char *end = nullptr;
    long n = strtol(msg->cseq->number, &end, 10);
    // No digits, a negative number or one above 2147483647 gives -1. Text after the digits is
    // ignored.
    if (end == msg->cseq->number || n < 0 || n > 0x7fffffffL)
        return -1;
    return int(n);
}

bool sip_set_cseq_number(osip_message_t *msg, int number)
{
    if (!msg || !msg->cseq)
        return false;
    char text[16];
    snprintf(text, sizeof text, "%i", number);
    // The new text is allocated before the old one is freed, so a failure leaves the CSeq as it
    // was.
    char *copy = osip_strdup(text);
    if (!copy)
        return false;
    osip_free(msg->cseq->number);
    msg->cseq->number = copy;
    osip_message_force_update(msg);
    return true;
}

const char *sip_to_tag(const osip_message_t *msg)
{
    return msg ? sip_header_tag(msg->to) : nullptr;
}
const char *sip_from_tag(const osip_message_t *msg)
{
    return msg ? sip_header_tag(msg->from) : nullptr;
}

const char *sip_call_id_number(const osip_message_t *msg)
{
    return msg && msg->call_id ? msg->call_id->number : nullptr;
}

int sip_expires_value(const osip_message_t *msg, const char *name)
{
    const char *v = sip_header_value(msg, name);
    if (!v)
        return -1;
    while (*v == ' ' || *v == '\t')
        v++;
    // Demanding a digit keeps out signs and words: "-5" and "never" give -1, while "0" is a valid
    // value that means at once.
    if (!isdigit(static_cast<unsigned char>(*v)))
        return -1;
    long n = strtol(v, nullptr, 10);
    // Values too big for an int are capped, so "99999999999" becomes 2147483647 and does not wrap
    // to a negative number.
    return n > 0x7fffffffL ? 0x7fffffff : int(n);
}

bool sip_call_id_equal(const osip_message_t *a, const osip_message_t *b)
{
    if (!a || !b || !a->call_id || !b->call_id)
        return false;
    return osip_call_id_match(a->call_id, b->call_id) == 0;
}

int sip_copy_headers(osip_message_t *dst, const osip_message_t *src, const char *name)
{
    int pos = 0;
    for (;;) {
        osip_header_t *h = nullptr;
        int found = osip_message_header_get_byname(src, name, pos, &h);
        if (found < 0 || !h)
            break;
        int rc = osip_message_set_header(dst, h->hname, h->hvalue);
        if (rc != 0)
            return rc;
        // The look-up returns the index of the match, so the search goes on right behind it and
        // each header is copied once, in its order.
        pos = found + 1;
    }
    return 0;
}

int sip_copy_proxy_authorizations(osip_message_t *dst, const osip_message_t *src)
{
    if (!dst || !src)
        return -2;
    osip_list_iterator_t it;
    auto *a = static_cast<osip_proxy_authorization_t *>(osip_list_get_first(&src->proxy_authorizations, &it));
    while (a) {
        osip_proxy_authorization_t *copy = nullptr;
        // Clones that were added before a failure stay in dst.
        if (osip_proxy_authorization_clone(a, &copy) != 0)
            return -4;
        osip_list_add(&dst->proxy_authorizations, copy, -1);
        a = static_cast<osip_proxy_authorization_t *>(osip_list_get_next(&it));
    }
    osip_message_force_update(dst);
    return 0;
}

int64_t sipstack_time_s(void)
{
    return int64_t(osip_getsystemtime(nullptr));
}

int64_t sip_tr_age(const osip_transaction_t *tr)
{
    return tr ? sipstack_time_s() - int64_t(tr->birth_time) : 0;
}

// Meaningful once the transaction has completed: while completed_time is 0 the result is the clock
// value itself.
int64_t sip_tr_since_completed(const osip_transaction_t *tr)
{
    return tr ? sipstack_time_s() - int64_t(tr->completed_time) : 0;
}

namespace {
std::once_flag g_random_seeded;
}

void sipstack_seed_random(void)
{
    // The first draw seeds libosip2's generator and its number is discarded. call_once makes
    // threads that arrive at the same time wait for it, so the seeding runs once.
    std::call_once(g_random_seeded, [] { (void)osip_build_random_number(); });
}

unsigned sip_random_number(void)
{
    sipstack_seed_random();
    return osip_build_random_number();
}

// A thin layer over libosip2 that keeps ownership explicit: who frees a message, how a message is handed
// to a transaction (which then owns it), how transactions are created with the stack's timer values, and
// small look-ups of headers and parameters that libosip2 only offers with non-const names.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <memory>
#include <stdint.h>

#include "sipstack_osip.h"

// ---- owned messages ----
struct SipMessageDeleter
{
    void operator()(osip_message_t *m) const
    {
        if (m)
            osip_message_free(m);
    }
};
// A message the holder must free. release() it when libosip2 (or a record) takes it over.
using SipMessagePtr = std::unique_ptr<osip_message_t, SipMessageDeleter>;

// A clone, or an empty pointer when there is no message or the clone fails.
SipMessagePtr sip_message_clone(const osip_message_t *msg);

// ---- random numbers ----
// The next number of libosip2's random source, seeded first when sipstack_seed_random has not run yet.
unsigned sip_random_number(void);

// ---- transactions ----
// Timer base of every transaction of the stack in ms (2000). Tests may lower it so that time-outs of
// 64 * T1 happen in milliseconds; 0 restores the default.
void sipstack_set_t1_ms(int t1);
int sipstack_t1_ms(void);
// Rewrites the retransmission and time-out timers of a new transaction for the stack's T1 (libosip2 is
// built with a smaller one). Called by sip_transaction_create right after osip_transaction_init.
void sipstack_transaction_set_timers(osip_transaction_t *tr);
// The one way the stack creates a transaction: osip_transaction_init, SRV look-up, then the timers.
// The request is only read; it is handed over with sip_transaction_hand or by the incoming event.
int sipstack_transaction_init(osip_transaction_t **out, osip_fsm_type_t kind, osip_t *osip,
                              osip_message_t *msg);
// Hands an outgoing message to a transaction, which owns it from then on (also when this fails).
int sip_transaction_hand(osip_transaction_t *tr, SipMessagePtr msg);

// One pass of the transaction layer: the timers, then the four state machines (what a run-loop cycle
// does before its release step). Under the stack lock.
void sipstack_run_transactions(osip_t *osip);

// Transaction helpers that read libosip2's fields.
bool sip_tr_is_client(const osip_transaction_t *tr);
// Completed or terminated: ICT 3/4, NICT 13/14, IST 7/8/9, NIST 18/19.
bool sip_tr_finished(const osip_transaction_t *tr);
bool sip_tr_terminated(const osip_transaction_t *tr);
const char *sip_tr_method(const osip_transaction_t *tr); // CSeq method of the original request, or ""
int sip_tr_answer_code(const osip_transaction_t *tr);    // status of the last answer, 0 when none

// ---- headers and parameters ----
// Value of a generic (header or URI) parameter, or NULL. Names compare without case.
const char *sip_param(osip_list_t *params, const char *name);
bool sip_has_param(osip_list_t *params, const char *name);
// Removes the first parameter of that name; true when one was removed.
bool sip_remove_param(osip_list_t *params, const char *name);
// Adds name=value (copies both; value may be NULL).
int sip_add_param(osip_list_t *params, const char *name, const char *value);
// Value of the first header of that name (case-insensitive), or NULL.
const char *sip_header_value(const osip_message_t *msg, const char *name);
osip_header_t *sip_header(const osip_message_t *msg, const char *name, int pos = 0);
// Removes every header of that name; returns how many.
int sip_remove_headers(osip_message_t *msg, const char *name);
// Adds a header as the first of the unknown headers.
int sip_prepend_header(osip_message_t *msg, const char *name, const char *value);
// Replaces the value of the first header of that name, or adds one.
int sip_replace_header(osip_message_t *msg, const char *name, const char *value);
osip_via_t *sip_top_via(const osip_message_t *msg);
const char *sip_via_branch(const osip_message_t *msg);
int sip_cseq_number(const osip_message_t *msg); // -1 when none
bool sip_set_cseq_number(osip_message_t *msg, int number);
const char *sip_to_tag(const osip_message_t *msg);
const char *sip_from_tag(const osip_message_t *msg);
const char *sip_call_id_number(const osip_message_t *msg); // the part before '@', or NULL
// "expires" header as a number, or -1 when absent or not a number.
int sip_expires_value(const osip_message_t *msg, const char *name = "expires");
bool sip_call_id_equal(const osip_message_t *a, const osip_message_t *b);

// Copies every header of that name from src to the end of dst's headers.
int sip_copy_headers(osip_message_t *dst, const osip_message_t *src, const char *name);
// Clones every Proxy-Authorization of src onto dst.
int sip_copy_proxy_authorizations(osip_message_t *dst, const osip_message_t *src);

// Seconds of the clock libosip2 stamps its transactions with (birth and completion). Tests age the stack
// instead of waiting (sipstack_age_by).
int64_t sipstack_time_s(void);
// Age of a transaction in seconds by the stack's clock.
int64_t sip_tr_age(const osip_transaction_t *tr);
int64_t sip_tr_since_completed(const osip_transaction_t *tr);

// The SIP stack's public face, part two: the operations of the SIP abstraction layer. Calls (the initial
// INVITE, requests inside a call's dialog, answers, the ACK, ending a call, Replaces, the INVITE retry),
// registrations, outgoing subscriptions, OPTIONS and other answers outside calls, publications, the SDP
// of a message and the check of NOTIFY bodies. Every function runs with the stack lock held
// (SipStackLockGuard). A message handed to a send function is consumed, also on failure. Results: 0 (or
// an id), -2 bad argument, -3 wrong state, -4 out of storage, -5 a needed header or value missing,
// -6 not found.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <osipparser2/sdp_message.h>

#include "sipstack/sip_stack.h"

struct SipCall;
struct SipDialog;

// Subscription states of a NOTIFY inside a call.
enum
{
    SIPSTACK_CALL_NOTIFY_PENDING = 1,
    SIPSTACK_CALL_NOTIFY_ACTIVE = 2,
    SIPSTACK_CALL_NOTIFY_TERMINATED = 3
};

int sipstack_call_build_initial_invite(osip_message_t **out, const char *to, const char *from,
                                       const char *route, const char *subject);
// The new call's id (> 0) or a negative code.
int sipstack_call_send_initial_invite(osip_message_t *invite);
int sipstack_call_build_request(int did, const char *method, osip_message_t **out);
int sipstack_call_build_update(int did, osip_message_t **out);
int sipstack_call_build_notify(int did, int subscription_state, osip_message_t **out);
int sipstack_call_send_request(int did, osip_message_t *request);
int sipstack_call_build_answer(int tid, int status, osip_message_t **out);
int sipstack_call_send_answer(int tid, int status, osip_message_t *answer);
int sipstack_call_build_ack(int did, osip_message_t **out);
int sipstack_call_send_ack(int did, osip_message_t *ack);
// 0 BYE sent, 1 CANCEL sent (or the result of the 603 to a ringing incoming call), else a negative code.
int sipstack_call_terminate(int cid, int did);
int sipstack_call_find_by_replaces(const char *replaces);
int sipstack_call_retry_request(SipCall *call, SipDialog *dialog, osip_transaction_t *tr);
// Retries the last INVITE of call cid (in dialog did, when it is the call's) after a 422, at most three
// times per call: 0 when resent, else -1.
int sipstack_call_retry_session_timer(int cid, int did);

// ---- registrations ----
int sipstack_register_build_initial_register(const char *from, const char *proxy, const char *contact,
                                             int expires, osip_message_t **out);
int sipstack_register_build_initial_register_withqvalue(const char *from, const char *proxy,
                                                        const char *contact, int expires, const char *qvalue,
                                                        osip_message_t **out);
int sipstack_register_build_register(int rid, int expires, osip_message_t **out);
int sipstack_register_send_register(int rid, osip_message_t *msg);
int sipstack_register_remove(int rid);

// ---- outgoing subscriptions ----
int sipstack_subscribe_build_initial_request(osip_message_t **out, const char *to, const char *from,
                                             const char *route, const char *event, int expires);
int sipstack_subscribe_send_initial_request(osip_message_t *msg);
int sipstack_subscribe_build_refresh_request(int did, osip_message_t **out);
int sipstack_subscribe_send_refresh_request(int did, osip_message_t *msg);

// ---- OPTIONS and answers outside calls ----
int sipstack_options_build_request(osip_message_t **out, const char *to, const char *from, const char *route);
int sipstack_options_send_request(osip_message_t *msg);
int sipstack_options_build_answer(int tid, int status, osip_message_t **out);
int sipstack_options_send_answer(int tid, int status, osip_message_t *answer);
int sipstack_message_build_answer(int tid, int status, osip_message_t **out);
int sipstack_message_send_answer(int tid, int status, osip_message_t *answer);

// ---- publications ----
int sipstack_build_publish(osip_message_t **out, const char *to, const char *from, const char *route,
                           const char *event, const char *expires, const char *content_type,
                           const char *body);
int sipstack_publish(osip_message_t *msg, const char *to);

// ---- incoming subscriptions (the watchers of our presence) ----
// Subscription states (of outgoing and incoming subscriptions).
enum
{
    SIP_SUBSCRIPTION_PENDING = 1,
    SIP_SUBSCRIPTION_ACTIVE = 2,
    SIP_SUBSCRIPTION_TERMINATED = 3
};
// Reasons of a terminated subscription.
enum
{
    SIP_REASON_DEACTIVATED = 0,
    SIP_REASON_PROBATION = 1,
    SIP_REASON_REJECTED = 2,
    SIP_REASON_TIMEOUT = 3,
    SIP_REASON_GIVEUP = 4,
    SIP_REASON_NORESOURCE = 5
};
int insubscription_build_notify(int did, int state, int reason, osip_message_t **out);
int insubscription_build_answer(int tid, int code, osip_message_t **out);
int insubscription_send_request(int did, osip_message_t *request);
int insubscription_send_answer(int tid, int code, osip_message_t *answer);

// ---- SDP, NOTIFY bodies, credentials in a copy ----
// The first body that parses as SDP (free with sdp_message_free), or NULL.
sdp_message_t *sipstack_get_sdp_info(osip_message_t *msg);
// The application's check of a NOTIFY's body: nonzero when the body reads. A NOTIFY of an outgoing
// subscription whose body fails it is answered 400 and reported to nobody. Null (the default) accepts
// every body.
typedef int (*SipNotifyBodyCheck)(const osip_message_t *notify);
void sipstack_set_notify_body_check(SipNotifyBodyCheck check);
// Removes every Authorization and Proxy-Authorization header of a message.
void sip_remove_authorizations(osip_message_t *msg);

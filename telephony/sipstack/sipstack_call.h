// The call interface of the stack: the initial INVITE, requests inside a call's dialog, answers to a call's
// requests, the ACK, ending a call (CANCEL, BYE or 603), finding a call from a Replaces value and retrying a
// call's INVITE. Every function runs with the stack lock held. A message handed to a send function is
// consumed, also on failure. Results: 0 (or an id), -2 bad argument, -3 wrong state, -4 out of storage,
// -5 a needed header or value missing, -6 not found.
#pragma once

#include "sipstack_osip.h"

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

// The stack's interfaces for registrations, outgoing subscriptions, OPTIONS, answers outside calls,
// publications and incoming subscriptions, and the answer builders the whole stack uses. Every function
// runs with the stack lock held. A message handed to a send function is consumed, also on failure.
#pragma once

#include <osipparser2/sdp_message.h>

#include "sip_records.h"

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
// The automatic refresh of a subscription in one of its dialogs.
int sipstack_subscribe_automatic_refresh(SipSubscription *sub, SipDialog *dialog);
// Resends a SUBSCRIBE with credentials; tr may be NULL (the dialog's latest or the initial one).
int sipstack_subscribe_send_request_with_credential(SipSubscription *sub, SipDialog *dialog,
                                                    osip_transaction_t *tr);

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

// ---- answer builders ----
int build_response_default(osip_message_t **out, osip_dialog_t *dialog, int status, osip_message_t *request);
int complete_answer_that_establish_a_dialog(osip_message_t *answer, osip_message_t *request);
int answer_invite(SipCall *call, SipDialog *dialog, int status, osip_message_t **out, int send);
int insubscription_answer_1xx(SipNotification *n, SipDialog *dialog, int status);
int insubscription_answer_3456xx(SipNotification *n, SipDialog *dialog, int status);
// The first body that parses as SDP (free with sdp_message_free), or NULL.
sdp_message_t *sipstack_get_sdp_info(osip_message_t *msg);

// ---- incoming subscriptions ----
osip_transaction_t *find_insubscription_transaction(int tid, SipNotification **n, SipDialog **dialog);
int insubscription_build_request(int did, const char *method, osip_message_t **out);
int insubscription_build_notify(int did, int state, int reason, osip_message_t **out);
int insubscription_build_answer(int tid, int code, osip_message_t **out);
int insubscription_send_request(int did, osip_message_t *request);
int insubscription_send_answer(int tid, int code, osip_message_t *answer);
int insubscription_resend_with_credentials(SipNotification *n, SipDialog *dialog, osip_transaction_t *tr);

// ---- NOTIFYs of our subscriptions ----
// The application's check of a NOTIFY's body: nonzero when the body reads. A NOTIFY of an outgoing
// subscription whose body fails it is answered 400 and reported to nobody. Null (the default) accepts
// every body.
typedef int (*SipNotifyBodyCheck)(const osip_message_t *notify);
void sipstack_set_notify_body_check(SipNotifyBodyCheck check);

// ---- the call interface, which comes with the SIP abstraction layer ----
// Built in sipstack_call.cpp (see sipstack_call.h).
int sipstack_call_retry_request(SipCall *call, SipDialog *dialog, osip_transaction_t *tr);
int sipstack_call_terminate(int cid, int did);

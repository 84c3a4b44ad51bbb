// The stack's interfaces for registrations, outgoing subscriptions, OPTIONS, answers outside calls,
// publications and incoming subscriptions, and the answer builders the whole stack uses. Every function
// runs with the stack lock held. A message handed to a send function is consumed, also on failure.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <osipparser2/sdp_message.h>

#include "sip_records.h"
#include "sipstack/sip_operations.h"

// ---- outgoing subscriptions ----
// The automatic refresh of a subscription in one of its dialogs.
int sipstack_subscribe_automatic_refresh(SipSubscription *sub, SipDialog *dialog);
// Resends a SUBSCRIBE with credentials; tr may be NULL (the dialog's latest or the initial one).
int sipstack_subscribe_send_request_with_credential(SipSubscription *sub, SipDialog *dialog,
                                                    osip_transaction_t *tr);

// ---- answer builders ----
int build_response_default(osip_message_t **out, osip_dialog_t *dialog, int status, osip_message_t *request);
int complete_answer_that_establish_a_dialog(osip_message_t *answer, osip_message_t *request);
int answer_invite(SipCall *call, SipDialog *dialog, int status, osip_message_t **out, int send);
int insubscription_answer_1xx(SipNotification *n, SipDialog *dialog, int status);
int insubscription_answer_3456xx(SipNotification *n, SipDialog *dialog, int status);

// ---- incoming subscriptions ----
osip_transaction_t *find_insubscription_transaction(int tid, SipNotification **n, SipDialog **dialog);
int insubscription_build_request(int did, const char *method, osip_message_t **out);
int insubscription_resend_with_credentials(SipNotification *n, SipDialog *dialog, osip_transaction_t *tr);

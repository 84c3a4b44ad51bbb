// The handlers of the stack's events, shared by the event-processing modules. Each returns (where it
// returns a value) nonzero when the event may be freed, 0 when the SAL kept it.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "sal.h"

struct SipEvent;

struct SalCallFailure
{
    SalError error;
    SalReason reason;
    int code; // the code given to the core
};

// The failure that a final answer (code 0: none) with its reason text (phrase and Reason header) gives.
SalCallFailure sal_map_call_failure(int code, const char *text);
int sal_call_failure(Sal *sal, struct SipEvent *ev);

int sal_auth_requested(Sal *sal, struct SipEvent *ev);
void sal_auth_ok(Sal *sal, struct SipEvent *ev);
void sal_registration_success(Sal *sal, struct SipEvent *ev);
int sal_registration_failure(Sal *sal, struct SipEvent *ev);

void sal_call_message_new(Sal *sal, struct SipEvent *ev);
void sal_call_message_answered(Sal *sal, struct SipEvent *ev);
void sal_other_request(Sal *sal, struct SipEvent *ev);
void sal_other_request_reply(Sal *sal, struct SipEvent *ev);

void sal_out_subscription_closed(Sal *sal, struct SipEvent *ev);
void sal_subscription_answered(Sal *sal, struct SipEvent *ev);
void sal_presence_notify(Sal *sal, struct SipEvent *ev);
void sal_incoming_subscription(Sal *sal, struct SipEvent *ev);
void sal_incoming_subscription_closed(Sal *sal, struct SipEvent *ev);

// The stack's events and their queue. The SIP thread (and the lost-200 scan of the event wait) reports
// events; the SIP abstraction layer takes them on the core's thread and frees them.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "sip_records.h"
#include "sipstack/sip_stack.h"

enum
{
    SIP_EVENT_QUEUE_MAX = 1000
};

int sipstack_event_init(SipEvent **out, int type);
void sipstack_event_fill_messages(SipEvent *ev, osip_transaction_t *tr);
SipEvent *sipstack_event_init_for_message(int type, osip_transaction_t *tr);
SipEvent *sipstack_event_init_for_reg(int type, SipRegistration *reg, osip_transaction_t *tr);
SipEvent *sipstack_event_init_for_notify(int type, SipNotification *n, SipDialog *dialog,
                                         osip_transaction_t *tr);
SipEvent *sipstack_event_init_for_subscribe(int type, SipSubscription *s, SipDialog *dialog,
                                            osip_transaction_t *tr);
SipEvent *sipstack_event_init_for_call(int type, SipCall *call, SipDialog *dialog, osip_transaction_t *tr);
// Queues a present event (a full queue refuses and frees it, logged once), signals the stack's condition
// and writes 'w' to the event pipe.
void report_event(SipEvent *ev, osip_message_t *ignored = nullptr);
void report_call_event(int type, SipCall *call, SipDialog *dialog, osip_transaction_t *tr);

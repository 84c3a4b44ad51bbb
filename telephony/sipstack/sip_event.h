// The stack's events and their queue. The SIP thread (and the lost-200 scan of the event wait) reports
// events; the SIP abstraction layer takes them on the core's thread and frees them.
#pragma once

#include "sip_records.h"

enum SipEventType
{
    SIP_EVENT_NONE = 0,
    SIP_EVENT_REGISTRATION_SUCCESS = 1,
    SIP_EVENT_REGISTRATION_FAILURE = 2,
    SIP_EVENT_CALL_NEW = 5,
    SIP_EVENT_CALL_ACK_NEEDED_REINVITE = 6, // re-INVITE in a call
    SIP_EVENT_CALL_NOANSWER = 7,
    SIP_EVENT_CALL_PROCEEDING = 8,
    SIP_EVENT_CALL_RINGING = 9,
    SIP_EVENT_CALL_ANSWERED = 10,
    SIP_EVENT_CALL_REDIRECTED = 11,
    SIP_EVENT_CALL_REQUESTFAILURE = 12,
    SIP_EVENT_CALL_SERVERFAILURE = 13,
    SIP_EVENT_CALL_GLOBALFAILURE = 14,
    SIP_EVENT_CALL_ACK = 15,
    SIP_EVENT_CALL_CANCELLED = 16,
    SIP_EVENT_CALL_TIMEOUT = 17,
    SIP_EVENT_CALL_MESSAGE_NEW = 18,
    SIP_EVENT_CALL_MESSAGE_PROCEEDING = 19,
    SIP_EVENT_CALL_MESSAGE_ANSWERED = 20,
    SIP_EVENT_CALL_MESSAGE_REDIRECTED = 21,
    SIP_EVENT_CALL_MESSAGE_REQUESTFAILURE = 22,
    SIP_EVENT_CALL_MESSAGE_SERVERFAILURE = 23,
    SIP_EVENT_CALL_MESSAGE_GLOBALFAILURE = 24,
    SIP_EVENT_CALL_CLOSED = 25,
    SIP_EVENT_CALL_RELEASED = 26,
    SIP_EVENT_MESSAGE_NEW = 27,
    SIP_EVENT_MESSAGE_PROCEEDING = 28,
    SIP_EVENT_MESSAGE_ANSWERED = 29,
    SIP_EVENT_MESSAGE_REDIRECTED = 30,
    SIP_EVENT_MESSAGE_REQUESTFAILURE = 31,
    SIP_EVENT_MESSAGE_SERVERFAILURE = 32,
    SIP_EVENT_MESSAGE_GLOBALFAILURE = 33,
    SIP_EVENT_SUBSCRIPTION_UPDATE = 34,
    SIP_EVENT_SUBSCRIPTION_CLOSED = 35,
    SIP_EVENT_SUBSCRIPTION_NOANSWER = 36,
    SIP_EVENT_SUBSCRIPTION_PROCEEDING = 37,
    SIP_EVENT_SUBSCRIPTION_ANSWERED = 38,
    SIP_EVENT_SUBSCRIPTION_REDIRECTED = 39,
    SIP_EVENT_SUBSCRIPTION_REQUESTFAILURE = 40,
    SIP_EVENT_SUBSCRIPTION_SERVERFAILURE = 41,
    SIP_EVENT_SUBSCRIPTION_GLOBALFAILURE = 42,
    SIP_EVENT_SUBSCRIPTION_NOTIFY = 43,
    SIP_EVENT_SUBSCRIPTION_RELEASED = 44,
    SIP_EVENT_IN_SUBSCRIPTION_NEW = 45,
    SIP_EVENT_IN_SUBSCRIPTION_RELEASED = 46,
    SIP_EVENT_NOTIFICATION_ANSWERED = 49,
    SIP_EVENT_NOTIFICATION_REDIRECTED = 50,
    SIP_EVENT_NOTIFICATION_REQUESTFAILURE = 51,
    SIP_EVENT_NOTIFICATION_SERVERFAILURE = 52,
    SIP_EVENT_NOTIFICATION_GLOBALFAILURE = 53,
    SIP_EVENT_COUNT = 54
};

struct SipEvent
{
    int type;
    char textinfo[256];
    void *external_reference;
    osip_message_t *request; // owned copies
    osip_message_t *response;
    osip_message_t *ack;
    int tid, did, rid, cid, sid, nid;
    int ss_status;
    int ss_reason;
};

enum
{
    SIP_EVENT_QUEUE_MAX = 1000
};

// The text of a kind ("" for kinds without text or out of range).
const char *sipstack_event_text(int type);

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
void sipstack_event_free(SipEvent *ev);
// The next event or NULL; see the event wait of the stack.
SipEvent *sipstack_event_wait(int seconds, int milliseconds);
// Events waiting in the queue.
int sipstack_event_queue_size(void);
// Waits at most `milliseconds` for the event pipe to be written (an event queued, or
// sipstack_wakeup_event); takes nothing. 1 when woken, 0 after the time, -1 without a running stack.
int sipstack_event_ready_wait(int milliseconds);

// The SIP stack: one process-wide state record, its start and stop, its options, the opening of one
// listening transport and the SIP thread's run loop. See README.md for which module owns what.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <thread>

#include "sipstack/sip_stack.h"
#include "sipstack_osip.h"
#include "sipstack_transport.h"
#include "wakeup_pipe.h"

// Records of the calls, dialogs, registrations, subscriptions and publications, the event queue and the
// credential list are defined by their own modules.
struct SipCall;
struct SipSubscription;
struct SipNotification;
struct SipRegistration;
struct SipPublication;
struct SipEventQueue;
struct SipAuthInfo;

enum
{
    SIPSTACK_DNS_CACHE_SIZE = 10,
    SIPSTACK_ACCOUNT_INFO_SIZE = 10,
    SIPSTACK_NONCE_TABLE_SIZE = 100,
    SIPSTACK_TEXT_OPTION_SIZE = 256
};

// A digest challenge kept per Call-ID so that later requests carry credentials at once. Free when
// call_id is empty.
struct NonceEntry
{
    char call_id[64];
    char cnonce[64];
    osip_www_authenticate_t *challenge; // owned; WWW- and Proxy-Authenticate share the type
    int nonce_count;
    int code; // 401 or 407
};

// The option values, in option order.
struct SipStackOptions
{
    int keepalive_period;                           // 1
    int learn_port;                                 // 2
    int reserved_int3;                              // 3
    char reserved_text4[SIPSTACK_TEXT_OPTION_SIZE]; // 4
    char reserved_text5[SIPSTACK_TEXT_OPTION_SIZE]; // 5
    int no_101;                                     // 6
    int use_rport;                                  // 7
    char ipv4_probe[SIPSTACK_TEXT_OPTION_SIZE];     // 8
    char event_package[SIPSTACK_TEXT_OPTION_SIZE];  // 11
    char ipv6_probe[SIPSTACK_TEXT_OPTION_SIZE];     // 12
    int dns_capabilities;                           // 14
    int dscp;                                       // 15
};

// Stop flag values.
enum
{
    SIPSTACK_NOT_STARTED = -1,
    SIPSTACK_RUNNING = 0,
    SIPSTACK_STOPPING = 1
};

struct SipStackState
{
    SipTransport *transport; // selected by listen; none before
    char transport_name[10]; // "UDP" or "TCP" once listening
    char *user_agent;        // owned
    char *brand_tag;         // owned; the "brand" parameter of out-of-dialog requests
    char *second_tag;        // owned; nothing reads it

    SipCall *calls;
    SipSubscription *subscriptions;
    SipNotification *notifications;
    osip_list_t garbage; // ended transactions, freed by the release step
    SipRegistration *registrations;
    SipPublication *publications;

    std::condition_variable_any *cond;
    std::recursive_mutex *lock; // the stack lock (sipstack_lock / sipstack_unlock)

    osip_t *osip; // the transaction layer; its application context is this record

    std::atomic<int> stop; // SIPSTACK_NOT_STARTED, _RUNNING, _STOPPING
    std::thread *thread;   // the SIP thread

    WakeupPipe *control_pipe; // wakes the SIP thread's wait
    WakeupPipe *event_pipe;   // wakes readers of the event queue

    SipEventQueue *events;
    SipAuthInfo *auth_infos; // credentials, newest first

    SipStackOptions options;

    DnsCacheEntry dns_cache[SIPSTACK_DNS_CACHE_SIZE];
    AccountInfoEntry account_info[SIPSTACK_ACCOUNT_INFO_SIZE];
    NonceEntry nonce_table[SIPSTACK_NONCE_TABLE_SIZE];

    // Monotonic time (ms) of the next keep-alive; 0 when unset.
    int64_t keepalive_deadline_ms;
};

// The one stack of the process. Zero until the first sipstack_init.
extern SipStackState g_sipstack;

// ---- start, stop, listen, run loop ----
int sipstack_execute(void); // one cycle: 0, or -2000 when the wait failed
void sipstack_thread(void);
// One wait over the transports and the control pipe; seconds or usec -1: no time limit. 0 or -2000.
int read_transports(int passes, long seconds, long usec);
void sipstack_keep_alive_tick(void);
// The wait of one cycle: 10 ms after the next transaction timer when that is at most 10 s away, else
// 10 s, or 1 s while a registration is due for refresh.
bool sipstack_timer_within_wait(const struct timeval *next);
void sipstack_wait_for(const struct timeval *next, int registration_due, long *seconds, long *usec);

// ---- options and texts ----
// Reads an option back (int options only); -2 for a text or unknown option.
int sipstack_get_int_option(int option, int *value);
int set_socket_ipv6_only(int sock);
// Removes every transaction of a transaction-layer list and frees it with its stack data.
void free_transaction_list(osip_list_t *list);
// Frees one transaction the stack no longer needs: its stack data, then the transaction.
void sipstack_transaction_dispose(osip_transaction_t *tr);

// ---- lock and wake-ups ----
// The keep-alive period (option 1), read under the stack lock.
int sipstack_keepalive_period(void);

// Default User-Agent text until the SIP core sets its own.
#define SIPSTACK_DEFAULT_USER_AGENT "pl-sipstack/1.0"

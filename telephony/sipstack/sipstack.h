// The SIP stack: one process-wide state record, its start and stop, its options, the opening of one
// listening transport and the SIP thread's run loop. See README.md for which module owns what.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <thread>

#include "sipstack_codes.h"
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

// Option 9 (add or look up) and 10 (delete). Free when host is empty.
struct DnsCacheEntry
{
    char host[1024];
    char address[256];
};

// Option 13: the NAT address and port under which a proxy sees this client. Free when proxy is empty.
struct AccountInfoEntry
{
    char proxy[1024];
    char nat_address[256];
    int nat_port;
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

// Numbers of sipstack_set_option.
enum SipStackOption
{
    SIPSTACK_OPT_KEEPALIVE_PERIOD = 1,  // int, ms; > 0 turns the keep-alive on (each cycle makes it 20000)
    SIPSTACK_OPT_LEARN_PORT = 2,        // int; > 0 learns port and address from responses' Via
    SIPSTACK_OPT_RESERVED_INT3 = 3,     // int, stored only
    SIPSTACK_OPT_RESERVED_TEXT4 = 4,    // text, stored only
    SIPSTACK_OPT_RESERVED_TEXT5 = 5,    // text, stored only
    SIPSTACK_OPT_NO_101 = 6,            // int; non-zero: 101 answers are not sent
    SIPSTACK_OPT_USE_RPORT = 7,         // int; Via headers carry ";rport"
    SIPSTACK_OPT_IPV4_PROBE = 8,        // text: address towards which the local IPv4 address is guessed
    SIPSTACK_OPT_DNS_CACHE = 9,         // DnsCacheEntry in/out: add or look up
    SIPSTACK_OPT_DNS_CACHE_DELETE = 10, // DnsCacheEntry: delete a host
    SIPSTACK_OPT_EVENT_PACKAGE = 11,    // text, stored only
    SIPSTACK_OPT_IPV6_PROBE = 12,       // text: address towards which the local IPv6 address is guessed
    SIPSTACK_OPT_ACCOUNT_INFO = 13,     // AccountInfoEntry: add, change or delete
    SIPSTACK_OPT_DNS_CAPABILITIES = 14, // int, stored only
    SIPSTACK_OPT_DSCP = 15              // int: DSCP value of the UDP socket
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
int sipstack_init(void); // 0, -4, -1 (wake-up pipe), -3 when already started, or the layer's own code
void sipstack_quit(void);
// protocol 17 or 6; address text or NULL; family 2 or 23; secure non-zero asks for TLS/DTLS (-2).
int sipstack_listen_addr(int protocol, const char *address, int port, int family, int secure);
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
int sipstack_set_option(int option, const void *value);
// Reads an option back (int options only); -2 for a text or unknown option.
int sipstack_get_int_option(int option, int *value);
void sipstack_set_brand_tag(const char *tag);
void sipstack_set_second_tag(const char *tag);
void sipstack_set_user_agent(const char *text);
int sipstack_guess_localip(int family, char *buf, size_t size);
// The address towards which the local interface of the family is learnt: the build setting, or the
// numeric address in PL_PROBE_IPV4 / PL_PROBE_IPV6 when that variable is set.
const char *sipstack_probe_address(int ipv6);
void sipstack_enable_ipv6(int flag);
int set_socket_ipv6_only(int sock);
// Removes every transaction of a transaction-layer list and frees it with its stack data.
void free_transaction_list(osip_list_t *list);
// Frees one transaction the stack no longer needs: its stack data, then the transaction.
void sipstack_transaction_dispose(osip_transaction_t *tr);

// ---- lock and wake-ups ----
void sipstack_lock(void);
void sipstack_unlock(void);
// Holds the stack lock for a scope.
struct SipStackLockGuard
{
    SipStackLockGuard() { sipstack_lock(); }
    ~SipStackLockGuard() { sipstack_unlock(); }
    SipStackLockGuard(const SipStackLockGuard &) = delete;
    SipStackLockGuard &operator=(const SipStackLockGuard &) = delete;
};
// The keep-alive period (option 1), read under the stack lock.
int sipstack_keepalive_period(void);
void sipstack_wakeup(void);       // one byte to the control pipe
void sipstack_wakeup_event(void); // one byte to the event pipe

// Default User-Agent text until the SIP core sets its own.
#define SIPSTACK_DEFAULT_USER_AGENT "pl-sipstack/1.0"

// The SIP stack's public face, part one: its return codes, start and stop, options, the listening
// transport, the stack lock, the wake-ups, the event queue, the credentials and the stack's own recovery
// actions. The SIP abstraction layer (telephony/core) reaches the stack only through this header and
// sipstack/sip_operations.h; everything else in telephony/sipstack is the stack's own.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>

enum SipStackCode
{
    SIPSTACK_OK = 0,
    SIPSTACK_FAILED = -1,       // failure, or a retry limit reached
    SIPSTACK_BADARG = -2,       // bad argument
    SIPSTACK_WRONGSTATE = -3,   // a previous transaction still runs, an answer was already sent, ...
    SIPSTACK_NOMEM = -4,        // out of storage
    SIPSTACK_MISSING = -5,      // a needed header or value is missing
    SIPSTACK_NOTFOUND = -6,     // not found
    SIPSTACK_NOTRANSPORT = -10, // no transport or no local address
    SIPSTACK_UNRESOLVED = -12,  // a host cannot be resolved
    SIPSTACK_WAITFAILED = -2000 // run loop only: the wait failed
};

// Address families and protocols as the stack's callers pass them (socket-level values differ on POSIX).
enum
{
    SIPSTACK_FAMILY_IPV4 = 2,
    SIPSTACK_FAMILY_IPV6 = 23,
    SIPSTACK_PROTO_TCP = 6,
    SIPSTACK_PROTO_UDP = 17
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

// A missing or empty text: the test that the stack's and the SAL's arguments and fields share.
inline bool sip_text_empty(const char *text)
{
    return text == nullptr || text[0] == '\0';
}

// ---- start, stop, listen, options ----
int sipstack_init(void); // 0, -4, -1 (wake-up pipe), -3 when already started, or the layer's own code
void sipstack_quit(void);
// 1 between a successful sipstack_init and sipstack_quit. A stack that is not running refuses to listen
// and to take texts (-3), so that nothing is held that its quit would not release.
int sipstack_running(void);
// Seeds libosip2's random source, which the stack's branches, tags, Call-IDs and registrations draw from:
// its first use reads the kernel's generator 512 times (a millisecond or two), which a caller can have done
// on a thread of its own ahead of the first request. Once per process; a use meanwhile waits for it.
void sipstack_seed_random(void);
// Opens the cipher library of the datagram framing ahead of the first datagram, which otherwise opens it (a
// few milliseconds). Loading a library holds up the creation of every thread of the process meanwhile, so
// a caller does it on a thread of its own once the start-up's threads run. Once per process; a use
// meanwhile waits for it.
void sipstack_open_cipher(void);
// protocol 17 or 6; address text or NULL; family 2 or 23; secure non-zero asks for TLS/DTLS (-2); -3 when
// already listening or not running.
int sipstack_listen_addr(int protocol, const char *address, int port, int family, int secure);
int sipstack_set_option(int option, const void *value);
// 0, or -3 when the stack is not running; the User-Agent refuses a missing text (-2).
int sipstack_set_brand_tag(const char *tag);
int sipstack_set_second_tag(const char *tag);
int sipstack_set_user_agent(const char *text);
int sipstack_guess_localip(int family, char *buf, size_t size);
void sipstack_enable_ipv6(int flag);
// The address towards which the local interface of the family is learnt: the build setting, or the
// numeric address in PL_PROBE_IPV4 / PL_PROBE_IPV6 when that variable is set.
const char *sipstack_probe_address(int ipv6);
// The port of the listening transport; 0 before listen.
int sipstack_transport_port(void);

// TLS is not in this build: both return -1.
int tls_set_client_context(void *context);
int tls_set_verify_certificate(int flag);

// ---- the stack lock and the wake-ups ----
void sipstack_lock(void);
void sipstack_unlock(void);
// The one way to hold the stack lock: taken for the guard's scope; unlock() gives it back early (before
// a callback runs) and lock() takes it again; the destructor gives back what is held.
class SipStackLockGuard
{
  public:
    SipStackLockGuard() { lock(); }
    ~SipStackLockGuard()
    {
        if (held_)
            sipstack_unlock();
    }
    SipStackLockGuard(const SipStackLockGuard &) = delete;
    SipStackLockGuard &operator=(const SipStackLockGuard &) = delete;
    void lock()
    {
        if (!held_) {
            sipstack_lock();
            held_ = true;
        }
    }
    void unlock()
    {
        if (held_) {
            sipstack_unlock();
            held_ = false;
        }
    }

  private:
    bool held_ = false;
};
void sipstack_wakeup(void);       // one byte to the control pipe
void sipstack_wakeup_event(void); // one byte to the event pipe

// ---- events ----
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

// The text of a kind ("" for kinds without text or out of range).
const char *sipstack_event_text(int type);
void sipstack_event_free(SipEvent *ev);
// The next event or NULL; see the event wait of the stack.
SipEvent *sipstack_event_wait(int seconds, int milliseconds);
// Events waiting in the queue.
int sipstack_event_queue_size(void);
// Waits at most `milliseconds` for the event pipe to be written (an event queued, or
// sipstack_wakeup_event); takes nothing. 1 when woken, 0 after the time, -1 without a running stack.
int sipstack_event_ready_wait(int milliseconds);

// ---- credentials and the stack's own actions ----
// 0; -2 username or userid missing or empty, or both passwd and ha1; -4 storage. Takes the stack lock.
int sipstack_add_authentication_info(const char *username, const char *userid, const char *passwd,
                                     const char *ha1, const char *realm);
// Removes every credential (declared with the start/stop entry points); 0.
int sipstack_clear_authentication_info(void);
int sipstack_default_action(SipEvent *ev);
void sipstack_automatic_action(void);
void sipstack_automatic_refresh(void);
// Seconds until the timed work of a core cycle falls due (0: now): a registration or subscription refresh
// of sipstack_automatic_refresh, or a resend of an unacknowledged 200 (sipstack_retransmit_lost200ok);
// -1 when none is pending. Under the stack lock.
int64_t sipstack_automatic_refresh_due_in(void);

// The SIP abstraction layer (SAL): the only way the call core talks SIP. The core creates one SalOp per SIP
// operation (a call, a registration, an OPTIONS ping, ...), fills in addresses and media and calls the
// sal_* operations below, which drive the SIP stack under its lock. sal_iterate drains the stack's events and
// turns them into calls of the SalCallbacks table, which the core fills in. The SAL keeps no lock of its own:
// everything here runs on the core's thread; the stack lock is never held while a callback runs.
//
// Files: sal.h (this), sal_media.h (media description types), sal_op.cpp (ops, accessors, release),
// sal_context.cpp (Sal settings, callbacks, init/uninit, listen), sal_call.cpp (call operations),
// sal_register.cpp (REGISTER, credentials, received-address learning), sal_ping.cpp, sal_events*.cpp (event
// processing), sal_offer_answer.cpp (the SAL's offer/answer driver), sal_presence.cpp (presence operations).
// SalAddress, SalTransport and SalAuthInfo are sal_address.h, sal_transport.h and sal_auth_info.h.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <osipparser2/osip_message.h>
#include <osipparser2/sdp_message.h>

#include "ms_list.h"
#include "sal_address.h"
#include "sal_auth_info.h"
#include "sal_media.h"
#include "sal_transport.h"

struct SipEvent;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Sal Sal;
typedef struct SalOp SalOp;

// Class of a failure.
typedef enum SalError : int
{
    SalErrorNoResponse = 0,
    SalErrorProtocol = 1,
    SalErrorFailure = 2,
    SalErrorUnknown = 3
} SalError;

// Cause of a failure.
typedef enum SalReason : int
{
    SalReasonDeclined = 0,
    SalReasonBusy = 1,
    SalReasonRedirect = 2,
    SalReasonTemporarilyUnavailable = 3,
    SalReasonNotFound = 4,
    SalReasonDoNotDisturb = 5,
    SalReasonMedia = 6,
    SalReasonForbidden = 7,
    SalReasonAccountExpired = 8,
    SalReasonBalanceNotEnough = 9,
    SalReasonServerUnreachable = 10,
    SalReasonAccountFrozen = 11,
    SalReasonServerText = 12,
    SalReasonProxyAuthRefused = 13,
    SalReasonUnknown = 14
} SalReason;

// Presence status written and read by the presence operations.
typedef enum SalPresenceStatus : int
{
    SalPresenceOffline = 0,
    SalPresenceOnline = 1,
    SalPresenceBusy = 2,
    SalPresenceBerightback = 3,
    SalPresenceAway = 4,
    SalPresenceOnthephone = 5,
    SalPresenceOuttolunch = 6,
    SalPresenceDonotdisturb = 7,
    SalPresenceMoved = 8,
    SalPresenceAltService = 9
} SalPresenceStatus;

typedef enum SalSubscribeState : int
{
    SalSubscribeActive = 0,
    SalSubscribeTerminated = 1
} SalSubscribeState;

typedef enum SalReferStatus : int
{
    SalReferTrying = 0,
    SalReferSuccess = 1,
    SalReferFailed = 2
} SalReferStatus;

// The 22 handler slots. Texts are borrowed for the duration of the call.
typedef void (*SalOnCallReceived)(SalOp *op);
typedef void (*SalOnCallRinging)(SalOp *op);
typedef void (*SalOnCallAccepted)(SalOp *op);
typedef void (*SalOnCallAck)(SalOp *op);
typedef void (*SalOnCallUpdating)(SalOp *op);
typedef void (*SalOnCallTerminated)(SalOp *op, const char *from);
typedef void (*SalOnCallFailure)(SalOp *op, SalError error, SalReason reason, const char *details, int code);
typedef void (*SalOnCallReleased)(SalOp *op);
typedef void (*SalOnAuthRequested)(SalOp *op, const char *realm, const char *username);
typedef void (*SalOnAuthSuccess)(SalOp *op, const char *realm, const char *username);
typedef void (*SalOnRegisterSuccess)(SalOp *op, bool registered);
typedef void (*SalOnRegisterFailure)(SalOp *op, SalError error, SalReason reason, const char *details,
                                     int code);
typedef void (*SalOnVfuRequest)(SalOp *op);
typedef void (*SalOnDtmfReceived)(SalOp *op, char dtmf);
typedef void (*SalOnReferReceived)(Sal *sal, SalOp *op, const char *refer_to);
typedef void (*SalOnTextReceived)(Sal *sal, const char *from, const char *msg);
typedef void (*SalOnNotify)(SalOp *op, const char *from, const char *event);
typedef void (*SalOnNotifyPresence)(SalOp *op, SalSubscribeState state, SalPresenceStatus status,
                                    const char *msg);
typedef void (*SalOnNotifyRefer)(SalOp *op, SalReferStatus state);
typedef void (*SalOnSubscribeReceived)(SalOp *op, const char *from);
typedef void (*SalOnSubscribeClosed)(SalOp *op, const char *from);
typedef void (*SalOnPingReply)(SalOp *op);

typedef struct SalCallbacks
{
    SalOnCallReceived call_received;           // 0
    SalOnCallRinging call_ringing;             // 1
    SalOnCallAccepted call_accepted;           // 2
    SalOnCallAck call_ack;                     // 3
    SalOnCallUpdating call_updating;           // 4
    SalOnCallTerminated call_terminated;       // 5
    SalOnCallFailure call_failure;             // 6
    SalOnCallReleased call_released;           // 7
    SalOnAuthRequested auth_requested;         // 8
    SalOnAuthSuccess auth_success;             // 9
    SalOnRegisterSuccess register_success;     // 10
    SalOnRegisterFailure register_failure;     // 11
    SalOnVfuRequest vfu_request;               // 12
    SalOnDtmfReceived dtmf_received;           // 13
    SalOnReferReceived refer_received;         // 14
    SalOnTextReceived text_received;           // 15
    SalOnNotify notify_received;               // 16
    SalOnNotifyPresence notify_presence;       // 17
    SalOnNotifyRefer notify_refer;             // 18
    SalOnSubscribeReceived subscribe_received; // 19
    SalOnSubscribeClosed subscribe_closed;     // 20
    SalOnPingReply ping_reply;                 // 21
} SalCallbacks;

struct Sal
{
    SalCallbacks callbacks;
    MsList *calls;              // SalOp*, by cid
    MsList *registers;          // by rid
    MsList *out_subscribes;     // by sid
    MsList *in_subscribes;      // by nid or Call-ID
    MsList *pending_auths;      // ops waiting for credentials
    MsList *other_transactions; // OPTIONS, PUBLISH: by the Call-ID of their answers
    int running;
    int session_expires;  // 0 = no session timers, else "Session-expires: 200"
    int keepalive_period; // ms, UDP
    void *user_pointer;   // the core (not owned)
    char *root_ca;
    bool one_matching_codec;
    bool double_reg;
    bool use_rports;
    bool use_101;
    bool reuse_authorization;
    bool verify_server_certs;
};

struct SalOp
{
    // op base
    Sal *root;
    char *route;
    char *contact;
    char *from;
    char *to;
    char *origin;
    char *remote_ua;
    SalMediaDescription *local_media;
    SalMediaDescription *remote_media;
    void *user_pointer;
    // stack binding
    int cid;
    int did;
    int tid;
    int rid;
    int sid;
    int nid;
    int expires;
    SalMediaDescription *result;
    sdp_message_t *sdp_answer;
    struct SipEvent *pending_auth;
    int status_code;
    osip_call_id_t *call_id;
    char *replaces;
    char *referred_by;
    SalAuthInfo *auth_info;
    // The core's count of the credentials it gave this operation since they were last accepted or paused
    // (its tries), and the time in seconds of the last.
    int auth_uses;
    int64_t auth_last_use;
    const char *pending_refer_notify;
    bool sdp_offering;
    bool reinvite;
    bool masquerade_via;
    bool auto_answer_asked;
    bool terminated;
};

// ---- context and settings ----
// The context, also when the SIP stack cannot start (logged; sal_unlisten_ports tries again).
Sal *sal_init(void);
void sal_uninit(Sal *sal);
// Opens the stack's cipher library on a thread of its own, ahead of the first datagram. Loading a library
// holds up the creation of threads meanwhile: call it once the start-up's threads run.
void sal_warm_up(Sal *sal);
void sal_set_callbacks(Sal *sal, const SalCallbacks *callbacks);
void sal_set_user_pointer(Sal *sal, void *user_pointer);
void *sal_get_user_pointer(const Sal *sal);
void sal_use_session_timers(Sal *sal, int expires);
void sal_use_rport(Sal *sal, bool use_rports);
void sal_use_101(Sal *sal, bool use_101);
void sal_reuse_authorization(Sal *sal, bool reuse);
void sal_set_root_ca(Sal *sal, const char *root_ca);
void sal_verify_server_certificates(Sal *sal, bool verify);
void sal_set_keepalive_period(Sal *sal, int period_ms);
void sal_use_one_matching_codec_policy(Sal *sal, bool one_matching_codec);
void sal_use_double_registrations(Sal *sal, bool enabled);
void sal_set_user_agent(Sal *sal, const char *user_agent);
void sal_set_brand_tag(Sal *sal, const char *tag);
void sal_set_second_tag(Sal *sal, const char *tag);
// 0 UDP, 1 TCP, 2 TLS; -1 for secure UDP, else the stack's listen result.
int sal_listen_port(Sal *sal, const char *addr, int port, SalTransport transport, int is_secure);
// Stops listening and restarts the stack (also one that did not start): 0, or the stack's start result.
int sal_unlisten_ports(Sal *sal);
// 1 while the SIP stack runs (it may not listen yet).
int sal_stack_running(const Sal *sal);
// The port the stack's transport is bound to (its transport takes another port when the asked one is in
// use), or 0 when it listens on none.
int sal_get_listening_port(Sal *sal);
// Drains the stack's events, then runs the stack's automatic refresh. 0.
int sal_iterate(Sal *sal);
// Waits at most `milliseconds` for the SIP stack's next event or a sal_wake: 1 when there is one (it is
// left for sal_iterate), 0 after the time, -1 without a running stack (nothing was waited for).
int sal_wait(Sal *sal, int milliseconds);
// Ends a sal_wait at once (from any thread).
void sal_wake(Sal *sal);
// Milliseconds until sal_iterate has timed work (a refresh, a resend of an unacknowledged 200; 0: due
// now), or -1 when none is pending.
int64_t sal_next_refresh_ms(Sal *sal);
// Nonzero when the event may be freed, 0 when the SAL kept it.
int sal_process_event(Sal *sal, struct SipEvent *ev);
// The stack's local address, or "::1" / "192.168.1.1" when it has none.
void sal_get_default_local_ip(Sal *sal, int address_family, char *ip, size_t iplen);
// A copy of the pending_auths list: the caller frees the list (ms_list_free), not the ops.
MsList *sal_get_pending_auths(Sal *sal);

// ---- ops ----
SalOp *sal_op_new(Sal *sal);
// Frees the op and removes it from every list.
void sal_op_release(SalOp *op);
void sal_op_set_contact(SalOp *op, const char *contact);
void sal_op_set_route(SalOp *op, const char *route);
void sal_op_set_from(SalOp *op, const char *from);
void sal_op_set_to(SalOp *op, const char *to);
void sal_op_set_network_origin(SalOp *op, const char *origin);
void sal_op_set_user_pointer(SalOp *op, void *user_pointer);
const char *sal_op_get_contact(const SalOp *op);
const char *sal_op_get_route(const SalOp *op);
const char *sal_op_get_from(const SalOp *op);
const char *sal_op_get_to(const SalOp *op);
const char *sal_op_get_network_origin(const SalOp *op);
const char *sal_op_get_remote_ua(const SalOp *op);
void *sal_op_get_user_pointer(const SalOp *op);
Sal *sal_op_get_sal(const SalOp *op);
SalMediaDescription *sal_op_get_remote_media_description(const SalOp *op);
bool sal_op_get_auto_answer_asked(const SalOp *op);
int sal_op_get_status_code(const SalOp *op);

// ---- calls ----
int sal_call(SalOp *op, const char *from, const char *to);
int sal_call_accept(SalOp *op);
int sal_call_decline(SalOp *op, SalReason reason, const char *redirect);
int sal_call_notify_ringing(SalOp *op, bool early_media);
int sal_call_terminate(SalOp *op);
int sal_call_update(SalOp *op, const char *subject);
SalMediaDescription *sal_call_get_final_media_description(SalOp *op);
int sal_call_set_local_media_description(SalOp *op, SalMediaDescription *desc);
SalOp *sal_call_get_replaces(SalOp *op);
int sal_call_take_referral(SalOp *op, SalOp *source);
int sal_call_notify_refer_state(SalOp *op, SalOp *newcall);

// ---- registration, ping, credentials ----
int sal_register(SalOp *op, const char *proxy, const char *from, int expires);
int sal_unregister(SalOp *op);
int sal_ping(SalOp *op, const char *from, const char *to);
int sal_op_authenticate(SalOp *op, const SalAuthInfo *info);
void sal_op_cancel_authentication(SalOp *op);
// 0 and the realm and user name (the op's own texts) when the op waits for credentials, else -1.
int sal_op_get_auth_requested(SalOp *op, const char **realm, const char **username);

// ---- presence ----
int sal_subscribe_presence(SalOp *op, const char *from, const char *to);
int sal_unsubscribe(SalOp *op);
int sal_subscribe_accept(SalOp *op);
int sal_subscribe_decline(SalOp *op);
int sal_notify_presence(SalOp *op, SalPresenceStatus status, const char *status_message);
int sal_notify_close(SalOp *op);
int sal_publish(SalOp *op, const char *from, const char *to, SalPresenceStatus status);

// ---- the SAL's offer/answer driver (uses the SDP module's functions of sal_media.h) ----
// Drops the old result and computes a new one; for an incoming offer also builds op->sdp_answer.
void sal_process_offer_answer(Sal *sal, SalOp *op);

#ifdef __cplusplus
}
#endif

// UaCore: the SIP user agent between the phone SDK and the SAL. One static record; every function takes the
// core first. It owns the accounts, the calls, the payload types and codec list and the built-in
// configuration (the store is started with an empty path, so every reader gets its default).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stdint.h>

#include <ortp/payloadtype.h>

#include "config_store.h"
#include "ms_list.h"
#include "sal.h"
#include "ua_address.h"
#include "ua_auth_info.h"
#include "ua_chat_room.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UaCore UaCore;
typedef struct UaCall UaCall;
typedef struct UaProxyConfig UaProxyConfig;

// Global states.
enum
{
    UA_GLOBAL_OFF = 0,
    UA_GLOBAL_STARTUP = 1,
    UA_GLOBAL_ON = 2,
    UA_GLOBAL_SHUTDOWN = 3
};

// The listener table (19 entries); entries left null are not called, except display status.
typedef struct UaCoreCallbacks
{
    void (*global_state_changed)(UaCore *core, int state, const char *text);                           // 0
    void (*registration_state_changed)(UaCore *core, UaProxyConfig *cfg, int state, const char *text); // 1
    void (*call_state_changed)(UaCore *core, UaCall *call, int state, const char *text);               // 2
    void (*notify_presence_recv)(UaCore *core, void *friend_record);                                   // 3
    void (*new_unknown_subscriber)(UaCore *core, void *friend_record, const char *url);                // 4
    void (*auth_info_requested)(UaCore *core, const char *realm, const char *username);                // 5
    void (*call_log_updated)(UaCore *core, void *call_log);                                            // 6
    void (*text_received)(UaCore *core, UaChatRoom *room, const UaAddress *from, const char *text);    // 7
    void (*dtmf_received)(UaCore *core, UaCall *call, int dtmf);                                       // 8
    void (*refer_received)(UaCore *core, const char *refer_to);                                        // 9
    void (*call_encryption_changed)(UaCore *core, UaCall *call, int on, const char *token);            // 10
    void (*transfer_state_changed)(UaCore *core, UaCall *call, int state);                             // 11
    void (*buddy_info_updated)(UaCore *core, void *friend_record);                                     // 12
    void (*notify_recv)(UaCore *core, UaCall *call, const char *from, const char *event);              // 13
    void (*display_status)(UaCore *core, const char *text, int code);                                  // 14
    void (*display_message)(UaCore *core, const char *text);                                           // 15
    void (*display_warning)(UaCore *core, const char *text);                                           // 16
    void (*display_url)(UaCore *core, const char *text, const char *url);                              // 17
    void (*show)(UaCore *core);                                                                        // 18
} UaCoreCallbacks;

typedef struct UaSipTransports
{
    int udp_port;
    int tcp_port;
    int dtls_port; // always 0
    int tls_port;
} UaSipTransports;

typedef struct UaIterateHook
{
    void (*fn)(void *data);
    void *data;
} UaIterateHook;

struct UaCore
{
    UaCoreCallbacks vtable;
    Sal *sal;
    int state;
    ConfigStore *config;
    // net
    char *nat_address;
    char *nat_address_numeric;
    char *stun_server;
    int download_bw;
    int upload_bw;
    int firewall_policy;
    int download_ptime;
    int nat_sdp_only;
    // sip
    char *primary_contact;
    char *guessed_contact;
    MsList *proxies;
    MsList *removed_proxies;
    int inc_timeout;
    int keepalive_period;
    UaSipTransports transports;
    unsigned char use_info;
    unsigned char use_rfc2833;
    unsigned char guess_hostname;
    unsigned char loopback_only;
    unsigned char use_ipv6;
    unsigned char sdp_200_ack;
    unsigned char register_only_when_network_is_up;
    unsigned char ping_with_options;
    unsigned char auto_net_state_mon;
    // rtp
    int audio_rtp_port;
    int nortp_timeout;
    int rtp_no_xmit_on_audio_mute;
    // codecs
    MsList *codecs;            // PayloadType (clones), preference order
    MsList *assigned_payloads; // PayloadType (clones)
    int next_dynamic_payload;
    UaProxyConfig *default_proxy;
    MsList *friends;     // UaFriend
    MsList *subscribers; // UaFriend: users who subscribed to us without being friends
    MsList *auth_info;   // UaAuthInfo
    UaCall *current_call;
    MsList *calls; // UaCall
    MsList *call_logs;
    MsList *chatrooms; // UaChatRoom
    int max_call_logs;
    MsList *bl_reqs;          // BuddyLookupRequest
    unsigned char bl_refresh; // the friends' buddy information is to be looked up again
    int presence_status;
    char *alt_contact;
    void *user_data;
    int64_t last_tick;       // seconds
    int64_t network_up_time; // seconds, 0 = never up
    MsList *hooks;           // UaIterateHook
    unsigned char initial_subscribes_sent;
    unsigned char auto_net_state_mon_active;
    unsigned char network_reachable;
    int max_calls;
};

// ---- start-up, cycle, shut-down ----
// The parts of the User-Agent text and the two tags that go to the SAL (set by the SDK before start-up).
void ua_core_set_user_agent_parts(const char *platform, const char *sdk_version, const char *brand_id,
                                  const char *client_version, const char *brand_tag, const char *second_tag);
// 0: the core is set up (ua_core_uninit ends it), also when its SIP transport could not be opened (logged;
// the first registration tries again and reports a failure to the user).
int ua_core_init(UaCore *core, const UaCoreCallbacks *vtable, const char *config_path,
                 const char *factory_config_path, void *user_data);
void ua_core_iterate(UaCore *core);
// Milliseconds until ua_core_iterate has timed work to do (0: now), or -1 when only an event can bring
// work.
int64_t ua_core_next_work_ms(UaCore *core);
// Sleeps until an event of the SIP stack or ua_core_wake, but at most `milliseconds` (the caller takes
// them from ua_core_next_work_ms): 1 woken by an event or a wake, 0 at the time, -1 without a running
// SIP stack (nothing was waited for). Touches no state of the core but the SAL it waits on.
int ua_core_wait(UaCore *core, int milliseconds);
// Ends a ua_core_wait at once (from any thread).
void ua_core_wake(UaCore *core);
// Readies in the background what the first request needs and is slow to load (the SIP stack's cipher
// library), so that the first REGISTER need not wait for it. Loading a library holds up the creation of
// threads meanwhile: the caller runs it once its own threads run.
void ua_core_warm_up(UaCore *core);
void ua_core_uninit(UaCore *core);

// The whole-second clock of the core (wall time); tests may replace it (null restores the real one).
typedef int64_t (*UaCoreClock)(void);
void ua_core_set_clock(UaCoreClock clock);
int64_t ua_core_now(void);
// The pause between the shut-down's cycles (ms_usleep); a fuzz target that starts and stops a core for
// every input may replace it (null restores ms_usleep).
typedef void (*UaCorePause)(uint64_t usec);
void ua_core_set_pause(UaCorePause pause);
void ua_core_pause(uint64_t usec);

// Reports a display status (listener entry 14).
void ua_core_display_status(UaCore *core, const char *text, int code);
void ua_core_display_warning(UaCore *core, const char *text);
// 0, or -1 when the network is up and no SIP transport could be opened (or the SIP stack is not running).
int ua_core_set_network_reachable(UaCore *core, int up);

// ---- payload types and codecs ----
PayloadType *ua_core_assign_payload_type(UaCore *core, const PayloadType *pt, int number,
                                         const char *recv_fmtp);
// True when the voice engine supports the codec name, or when no voice engine runs.
int ua_core_codec_supported(const char *name);

// ---- destinations and addresses ----
UaAddress *ua_core_interpret_url(UaCore *core, const char *destination);
const char *ua_core_get_primary_contact(UaCore *core);
// The primary contact as a parsed address (the caller destroys it).
UaAddress *ua_core_get_primary_contact_parsed(UaCore *core);
const char *ua_core_get_identity(UaCore *core);
const char *ua_core_find_best_identity(UaCore *core, const UaAddress *to, const char **route);
UaProxyConfig *ua_core_lookup_known_proxy(UaCore *core, const UaAddress *uri);
int ua_core_get_first_transport_port(const UaCore *core);

// ---- small accessors ----
const MsList *ua_core_get_calls(const UaCore *core);
int ua_core_get_calls_nb(const UaCore *core);
UaCall *ua_core_get_current_call(const UaCore *core);
Sal *ua_core_get_sal(const UaCore *core);
int ua_core_get_audio_port(const UaCore *core);
int ua_core_get_download_bandwidth(const UaCore *core);
int ua_core_get_upload_bandwidth(const UaCore *core);
int ua_core_is_mic_muted(const UaCore *core);
void ua_core_get_sip_transports(const UaCore *core, UaSipTransports *out);
int ua_core_add_iterate_hook(UaCore *core, void (*fn)(void *), void *data);

// ---- authentication info and chat ----
const UaAuthInfo *ua_core_find_auth_info(UaCore *core, const char *realm, const char *username);
void ua_core_add_auth_info(UaCore *core, const UaAuthInfo *info);
void ua_core_clear_all_auth_info(UaCore *core);
UaChatRoom *ua_core_create_chat_room(UaCore *core, const char *to);
void ua_core_message_received(UaCore *core, const char *from, const char *text);

// ---- presence of the account (friends and subscribers: ua_friend.h) ----
// Sends our status (UaOnlineStatus) to every friend and subscriber that subscribed to us.
void ua_core_notify_all_friends(UaCore *core, int status);

// The SAL handler table of the core.
extern const SalCallbacks ua_sal_callbacks;

#ifdef __cplusplus
}
#endif

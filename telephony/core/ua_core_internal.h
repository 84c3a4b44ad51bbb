// Functions shared between the modules of the SIP core (not used outside it).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "ua_call.h"
#include "ua_core.h"
#include "ua_proxy_config.h"

#define UA_FREE_TEXT(p)                                                                                      \
    do {                                                                                                     \
        free(p);                                                                                             \
        (p) = NULL;                                                                                          \
    } while (0)

char *ua_strdup(const char *text);
// Replaces an owned text by a copy (null or empty clears it).
void ua_set_text(char **field, const char *text);

// Start-up readers and shut-down writers of the built-in configuration.
void net_config_read(UaCore *core);
void rtp_config_read(UaCore *core);
void codecs_config_read(UaCore *core);
void sip_config_read(UaCore *core);
void misc_config_read(UaCore *core);
void call_logs_read(UaCore *core);
void net_config_uninit(UaCore *core);
void rtp_config_uninit(UaCore *core);
void codecs_config_uninit(UaCore *core);
void sip_config_uninit(UaCore *core);
void free_payload_types(UaCore *core);
void ua_core_set_sip_transports(UaCore *core, const UaSipTransports *tr);

// Sets the core's state and tells the listener (entry 0).
void set_global_state(UaCore *core, int state, const char *text);
// The built-in payload types of the profile, before their numbers are assigned.
void init_av_profile(void);

// Network and transports.
// Restarts the SIP stack and listens on the configured transports: 0, or -1 (logged, and a port that cannot
// be opened is shown).
int apply_transports(UaCore *core);
// A number drawn from the process id and the second (the random transport ports).
int random_number(void);
// The local address for contacts and media (the configured NAT address under that firewall policy, else the
// one towards the public network, else the SAL's default), in `result`; `destination` is not looked at.
void get_local_ip_for(UaCore *core, int family, const char *destination, char result[64]);
void guess_primary_contact(UaCore *core);

// Credentials given to an operation: one use more of the info (all operations) and one try more of the
// operation, at `now` (seconds).
void ua_auth_info_count_use(UaAuthInfo *info, SalOp *op, int64_t now);

// Friends: read at start-up, and the buddy look-ups of the cycle.
void friends_config_read(UaCore *core);
void ua_core_buddy_lookups(UaCore *core);

// Calls.
void ua_call_set_terminated(UaCall *call);
void stop_call_and_report(UaCore *core, UaCall *call);
void fix_call_contact(UaCore *core, UaCall *call, UaProxyConfig *dest_proxy);
UaProxyConfig *choose_proxy_for_call(UaCore *core, const UaAddress *to, const char **identity);
void ua_call_log_destroy(UaCallLog *log);

// SIP setup providers: a registry of named providers that can log an account in, supply its proxy or look
// up buddies, and the per-account provider context. The one built-in provider is "SipLogin".
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>

#include "ms_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UaProxyConfig UaProxyConfig;

enum
{
    SIP_SETUP_CAP_PROXY_PROVIDER = 0x01,
    SIP_SETUP_CAP_ACCOUNT_MANAGER = 0x10,
    SIP_SETUP_CAP_LOGIN = 0x20
};

// Status of a buddy look-up request.
enum
{
    BuddyLookupNone = 0,
    BuddyLookupConnecting = 1,
    BuddyLookupConnected = 2,
    BuddyLookupReceivingResponse = 3,
    BuddyLookupDone = 4,
    BuddyLookupFailed = 5
};

// One result of a buddy look-up.
typedef struct BuddyInfo
{
    char sip_uri[128];
    void *image_data;
    int image_length;
} BuddyInfo;

// A buddy look-up request; only passed through to the provider. results holds BuddyInfo*.
typedef struct BuddyLookupRequest
{
    char *key;
    int max_results;
    int status;
    MsList *results;
} BuddyLookupRequest;

typedef struct SipSetupContext SipSetupContext;

typedef struct BuddyLookupFuncs
{
    BuddyLookupRequest *(*request_create)(SipSetupContext *ctx);
    int (*request_submit)(SipSetupContext *ctx, BuddyLookupRequest *req);
    int (*request_free)(SipSetupContext *ctx, BuddyLookupRequest *req);
} BuddyLookupFuncs;

typedef struct SipSetup
{
    const char *name;
    unsigned int capabilities;
    int initialized;
    bool (*init)(void);
    void (*exit)(void);
    void (*init_instance)(SipSetupContext *ctx);
    void (*uninit_instance)(SipSetupContext *ctx);
    int (*login_account)(SipSetupContext *ctx, const char *uri, const char *passwd);
    int (*get_proxy)(SipSetupContext *ctx, const char *domain, char *proxy, size_t sz);
    int (*logout_account)(SipSetupContext *ctx);
    BuddyLookupFuncs *buddy_lookup_funcs;
} SipSetup;

enum
{
    SIP_SETUP_TEXT_SIZE = 128
};

struct SipSetupContext
{
    SipSetup *funcs;
    UaProxyConfig *cfg;
    char domain[SIP_SETUP_TEXT_SIZE];
    char username[SIP_SETUP_TEXT_SIZE];
    void *data;
};

void sip_setup_register(SipSetup *ss);
// Appends every built-in provider ("SipLogin"); called by the core at start-up.
void sip_setup_register_all(void);
// The display name that "SipLogin" makes of a dotted user name ("john.smith.x" gives "John Smith").
void sip_login_display_name(const char *username, char *out, size_t size);
// The first registered provider of that name (without case), initialised on its first look-up; null
// (with "no %s setup manager declared.") when none.
SipSetup *sip_setup_lookup(const char *type_name);
// Runs exit of every initialised provider and empties the registry (called at core shutdown).
void sip_setup_unregister_all(void);

SipSetupContext *sip_setup_context_new(SipSetup *s, UaProxyConfig *cfg);
void sip_setup_context_free(SipSetupContext *ctx);
unsigned int sip_setup_context_get_capabilities(const SipSetupContext *ctx);
UaProxyConfig *sip_setup_context_get_proxy_config(const SipSetupContext *ctx);
// Parses the uri, keeps its domain and user name in the context and runs the provider's login; -1 when
// the uri does not parse or the provider cannot log in.
int sip_setup_context_login_account(SipSetupContext *ctx, const char *uri, const char *passwd);
int sip_setup_context_logout(SipSetupContext *ctx);
// The provider's proxy for a domain (the context's domain when null); -1 when it supplies none.
int sip_setup_context_get_proxy(SipSetupContext *ctx, const char *domain, char *proxy, size_t sz);
// Buddy look-ups: null or -1 when the provider has none.
BuddyLookupRequest *sip_setup_context_create_buddy_lookup_request(SipSetupContext *ctx);
int sip_setup_context_buddy_lookup_submit(SipSetupContext *ctx, BuddyLookupRequest *req);
int sip_setup_context_buddy_lookup_free(SipSetupContext *ctx, BuddyLookupRequest *req);
// True when the provider can look up buddies.
bool sip_setup_context_can_lookup_buddies(const SipSetupContext *ctx);

#ifdef __cplusplus
}
#endif

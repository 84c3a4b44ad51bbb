// UaProxyConfig: one SIP identity registered on one server; the core's account list, the default account,
// the SDK's account set-up and the dial rules applied to numbers dialled without a domain.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stdint.h>

#include "config_store.h"
#include "sal.h"
#include "ua_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum UaRegistrationState : int
{
    UaRegistrationNone = 10,
    UaRegistrationOk = 11,
    UaRegistrationFailed = 12,
    UaRegistrationProgress = 13,
    UaRegistrationCleared = 14
} UaRegistrationState;

enum
{
    UA_PROXY_ERROR_NONE = 0,
    UA_PROXY_ERROR_NO_RESPONSE = 1,
    UA_PROXY_ERROR_BAD_CREDENTIALS = 2
};

struct UaProxyConfig
{
    int magic;
    UaCore *core;
    char *reg_proxy;
    char *reg_identity;
    char *reg_route;
    char *realm; // the identity's domain
    int expires;
    SalOp *op;
    char *type;
    void *ssctx;
    char *dial_prefix;
    UaRegistrationState state;
    SalOp *publish_op;
    unsigned char commit;
    unsigned char reg_sendregister;
    unsigned char publish;
    unsigned char dial_escape_plus;
    int64_t deletion_date;
    int error;
    // An unregistration has been sent and not yet answered: a second one (at shut-down right after
    // SP_unregister) would go out without the credentials that the pending challenge asks for.
    unsigned char unregistering;
};

UaProxyConfig *ua_proxy_config_new(void);
void ua_proxy_config_destroy(UaProxyConfig *cfg);
int ua_proxy_config_set_identity(UaProxyConfig *cfg, const char *identity);
int ua_proxy_config_set_server_addr(UaProxyConfig *cfg, const char *server);
int ua_proxy_config_set_route(UaProxyConfig *cfg, const char *route);
void ua_proxy_config_expires(UaProxyConfig *cfg, int expires);
void ua_proxy_config_enable_register(UaProxyConfig *cfg, int on);
void ua_proxy_config_enable_publish(UaProxyConfig *cfg, int on);
void ua_proxy_config_set_dial_escape_plus(UaProxyConfig *cfg, int on);
void ua_proxy_config_set_dial_prefix(UaProxyConfig *cfg, const char *prefix);
void ua_proxy_config_set_sip_setup(UaProxyConfig *cfg, const char *type);
const char *ua_proxy_config_get_addr(const UaProxyConfig *cfg);
const char *ua_proxy_config_get_identity(const UaProxyConfig *cfg);
const char *ua_proxy_config_get_route(const UaProxyConfig *cfg);
const char *ua_proxy_config_get_domain(const UaProxyConfig *cfg);
int ua_proxy_config_register_enabled(const UaProxyConfig *cfg);
UaCore *ua_proxy_config_get_core(const UaProxyConfig *cfg);
int ua_proxy_config_is_registered(const UaProxyConfig *cfg);
// The context of the account's SIP setup provider, or null (none is activated while no type is set).
struct SipSetupContext *ua_proxy_config_get_sip_setup_context(const UaProxyConfig *cfg);
void ua_proxy_config_set_state(UaProxyConfig *cfg, UaRegistrationState state, const char *text);
int ua_proxy_config_check(UaCore *core, UaProxyConfig *cfg);
int ua_proxy_config_done(UaProxyConfig *cfg);
// Sends the account's REGISTER. A SIP stack that is not running is started again first (with the
// transports); when it still does not run, the registration fails as a refused one does.
int ua_proxy_config_register(UaProxyConfig *cfg);
// A failed registration: shown with the reason and code (unless the account was registered), then the
// state Failed.
void ua_proxy_config_report_failure(UaProxyConfig *cfg, const char *why, int code);
void ua_proxy_config_unregister(UaProxyConfig *cfg);
int ua_proxy_config_publish(UaProxyConfig *cfg, int status);
void ua_proxy_config_update(UaProxyConfig *cfg);
int ua_proxy_config_normalize_number(const UaProxyConfig *cfg, const char *number, char *result, size_t size);
// The Contact for REGISTER (freed with free()), or null.
char *ua_proxy_config_get_contact(const UaProxyConfig *cfg);
UaProxyConfig *ua_proxy_config_read_config(const ConfigStore *store, int index);
void ua_proxy_config_write_config(ConfigStore *store, const UaProxyConfig *cfg, int index);

int ua_core_add_proxy_config(UaCore *core, UaProxyConfig *cfg);
void ua_core_remove_proxy_config(UaCore *core, UaProxyConfig *cfg);
void ua_core_set_default_proxy(UaCore *core, UaProxyConfig *cfg);
void ua_core_set_default_proxy_index(UaCore *core, int index);
UaProxyConfig *default_proxy_and_index(UaCore *core, int *index);
void write_all_proxies(UaCore *core);
// The SDK's account: replaces every account by one built from these texts. 0, or -1 when nothing was added.
int ua_core_setup_account(UaCore *core, const char *proxy, const char *identity, const char *user,
                          const char *password, const char *host, int unused, int enable_register);
void ua_core_unregister_all(UaCore *core);

#ifdef __cplusplus
}
#endif

// The built-in SIP setup provider "SipLogin": it logs an account in with an identity and a password and
// turns its registration on; and the registration of the built-in providers.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sip_setup.h"
#include "ua_address.h"
#include "ua_auth_info.h"
#include "ua_log.h"
#include "ua_proxy_config.h"

// A display name from a dotted user name: "john.smith.x" gives "John Smith". The first character and the
// first one after the first '.' go to upper case, that '.' becomes a blank and the name ends at a second '.'.
void sip_login_display_name(const char *username, char *out, size_t size)
{
    if (size == 0)
        return;
    snprintf(out, size, "%s", username != NULL ? username : "");
    out[0] = (char)toupper((unsigned char)out[0]);
    char *dot = strchr(out, '.');
    if (dot == NULL)
        return;
    *dot = ' ';
    dot[1] = (char)toupper((unsigned char)dot[1]);
    char *second = strchr(dot + 1, '.');
    if (second != NULL)
        *second = '\0';
}

static void sip_login_init_instance(SipSetupContext *ctx)
{
    ua_proxy_config_enable_register(sip_setup_context_get_proxy_config(ctx), 0);
}

static int sip_login_login_account(SipSetupContext *ctx, const char *uri, const char *passwd)
{
    UaProxyConfig *cfg = sip_setup_context_get_proxy_config(ctx);
    UaAddress *parsed = uri != NULL ? ua_address_new(uri) : NULL;
    if (parsed == NULL)
        return -1;
    const char *username = ua_address_get_username(parsed);
    // Without a user name there is nothing to build a display name from: the address stays as given.
    if (ua_address_get_display_name(parsed) != NULL && username != NULL) {
        char name[SIP_SETUP_TEXT_SIZE];
        sip_login_display_name(username, name, sizeof name);
        ua_address_set_display_name(parsed, name);
    }
    char *identity = ua_address_as_string(parsed);
    ua_proxy_config_set_identity(cfg, identity);
    free(identity);
    UaCore *core = ua_proxy_config_get_core(cfg);
    if (passwd != NULL && core != NULL) {
        UaAuthInfo *auth = ua_auth_info_new(username, NULL, passwd, NULL, NULL);
        ua_core_add_auth_info(core, auth);
        ua_auth_info_destroy(auth);
    }
    ua_proxy_config_enable_register(cfg, 1);
    if (core != NULL)
        ua_proxy_config_done(cfg);
    ua_address_destroy(parsed);
    ua_message("SipLogin: done");
    return 0;
}

static int sip_login_logout_account(SipSetupContext *ctx)
{
    UaProxyConfig *cfg = sip_setup_context_get_proxy_config(ctx);
    ua_proxy_config_enable_register(cfg, 0);
    if (ua_proxy_config_get_core(cfg) != NULL)
        ua_proxy_config_done(cfg);
    return 0;
}

static SipSetup sip_login = {
    "SipLogin", SIP_SETUP_CAP_LOGIN,      0,    NULL,
    NULL,       sip_login_init_instance,  NULL, sip_login_login_account,
    NULL,       sip_login_logout_account, NULL,
};

static SipSetup *const builtin_setups[] = {&sip_login};

void sip_setup_register_all(void)
{
    for (SipSetup *ss : builtin_setups)
        sip_setup_register(ss);
}

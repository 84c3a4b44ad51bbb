// The core's account list: adding and removing accounts, the default account, the SDK's account set-up and
// unregistering everything.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ua_core_internal.h"
#include "ua_log.h"
#include "ua_status_texts.h"

// On 0 the list holds the account and sip_config_uninit destroys it in the end; on -1 nothing was
// stored and the caller still owns it. An account already in the list also gives 0 and is left as
// it is.
int ua_core_add_proxy_config(UaCore *core, UaProxyConfig *cfg)
{
    if (!ua_proxy_config_check(core, cfg))
        return -1;
    if (ms_list_find(core->proxies, cfg)) {
        ua_warning("ProxyConfig already entered, ignored.");
        return 0;
    }
    core->proxies = ms_list_append(core->proxies, cfg);
    // The account needs its core before ua_proxy_config_done puts its settings into effect.
    cfg->core = core;
    ua_proxy_config_done(cfg);
    return 0;
}

// Does not free the account: it moves to the removed list with the time of removal, so that an
// unregistration can still run on it. Only a registered account is unregistered.
void ua_core_remove_proxy_config(UaCore *core, UaProxyConfig *cfg)
{
    if (!ms_list_find(core->proxies, cfg)) {
        ua_warning(
            "ua_core_remove_proxy_config: UaProxyConfig %p is not known by UaCore (programming error?)",
            (void *)cfg);
        return;
    }
    core->proxies = ms_list_remove(core->proxies, cfg);
    core->removed_proxies = ms_list_append(core->removed_proxies, cfg);
    cfg->deletion_date = ua_core_now();
    if (cfg->state == UaRegistrationOk)
        ua_proxy_config_unregister(cfg);
    if (core->default_proxy == cfg)
        core->default_proxy = NULL;
    // Written last, so that the stored accounts and default index already reflect the removal.
    write_all_proxies(core);
}

// Null clears the default. An account outside the list is refused and leaves the core with no
// default, so an account has to be added before it is chosen.
void ua_core_set_default_proxy(UaCore *core, UaProxyConfig *cfg)
{
    if (cfg && !ms_list_find(core->proxies, cfg)) {
        ua_warning("Bad proxy address: it is not in the list !");
        core->default_proxy = NULL;
        return;
    }
    core->default_proxy = cfg;
    if (core->state != UA_GLOBAL_STARTUP) {
        // The configuration keeps the position, not the account: the second account is stored as
        // 1, no default as -1.
        config_set_int(core->config, "sip", "default_proxy", cfg ? ms_list_index(core->proxies, cfg) : -1);
    }
}

void ua_core_set_default_proxy_index(UaCore *core, int index)
{
    if (index < 0) {
        ua_core_set_default_proxy(core, NULL);
    } else {
        ua_core_set_default_proxy(core, (UaProxyConfig *)ms_list_nth_data(core->proxies, index));
    }
}

UaProxyConfig *default_proxy_and_index(UaCore *core, int *index)
{
    int pos = core->default_proxy ? ms_list_index(core->proxies, core->default_proxy) : -1;
    if (index)
        *index = pos;
    return core->default_proxy;
}

// Rewrites the whole list, since a removal shifts the positions of the accounts behind it.
void write_all_proxies(UaCore *core)
{
    if (core->state == UA_GLOBAL_STARTUP)
        return;
    int i = 0;
    for (MsList *it = core->proxies; it; it = it->next, i++) {
        ua_proxy_config_write_config(core->config, (UaProxyConfig *)it->data, i);
    }
    // The null account goes to the index after the last one: with two accounts, 0 and 1 are
    // written and 2 gets the null.
    ua_proxy_config_write_config(core->config, NULL, i);
    int index = -1;
    default_proxy_and_index(core, &index);
    config_set_int(core->config, "sip", "default_proxy", index);
}

// Makes the given account the only one and the default. A missing proxy or identity gives -1
// before anything is touched; without a password the stored credentials stay as they are.
int ua_core_setup_account(UaCore *core, const char *proxy, const char *identity, const char *user,
                          const char *password, const char *host, int unused, int enable_register)
{
    (void)unused;
    if (!proxy || proxy[0] == '\0' || !identity || identity[0] == '\0')
        return -1;
    // The new account is checked before anything changes: an account that cannot be added must leave
    // neither credentials nor a half-made record behind, and must not remove the account in use.
    UaProxyConfig *cfg = ua_proxy_config_new();
    ua_proxy_config_set_identity(cfg, identity);
    ua_proxy_config_set_server_addr(cfg, proxy);
    if (enable_register)
        ua_proxy_config_enable_register(cfg, 1);
    if (!ua_proxy_config_check(core, cfg)) {
        ua_warning("Account %s on %s could not be added.", identity, proxy);
        ua_proxy_config_destroy(cfg);
        return -1;
    }
    if (password && password[0] != '\0') {
        UaAddress *addr = ua_address_new(identity);
        if (addr) {
            char userid[256], realm[128];
            const char *id_user = ua_address_get_username(addr);
            const char *id_host = ua_address_get_domain(addr);
            snprintf(userid, sizeof(userid), "%s@%s", id_user ? id_user : "", id_host ? id_host : "");
            // The quotation marks are part of the realm text: host abc becomes "abc" with its
            // quotes. Longer texts are cut to the buffer size.
            snprintf(realm, sizeof(realm), "\"%s\"", host ? host : "");
            UaAuthInfo *info = ua_auth_info_new(user, userid, password, NULL, realm);
            // Credentials go in before the account does, so they are at hand when its registration
            // is challenged.
            ua_core_add_auth_info(core, info);
            ua_auth_info_destroy(info);
            ua_address_destroy(addr);
        }
    }
    // Each removal takes the head off the list, so the loop reads the head again instead of
    // following next pointers.
    while (core->proxies)
        ua_core_remove_proxy_config(core, (UaProxyConfig *)core->proxies->data);
    if (ua_core_add_proxy_config(core, cfg) != 0) {
        ua_proxy_config_destroy(cfg);
        return -1;
    }
    ua_core_set_default_proxy(core, cfg);
    return 0;
}

// Starts the unregistrations but waits for none; they need further cycles of the core to complete.
// The accounts stay in the list.
void ua_core_unregister_all(UaCore *core)
{
    set_global_state(core, UA_GLOBAL_SHUTDOWN, "Shutting down");
    for (MsList *it = core->proxies; it; it = it->next)
        ua_proxy_config_unregister((UaProxyConfig *)it->data);
    ua_core_display_status(core, UA_STATUS_UNREGISTER_ALL, 200);
}

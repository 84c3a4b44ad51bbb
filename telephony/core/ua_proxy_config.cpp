// The account record: identity, server, route, registration and the dial rules.
#include "ua_proxy_config.h"

#include <ctype.h>
#include <sys/socket.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ua_address.h"
#include "ua_core_internal.h"
#include "ua_log.h"
#include "ua_magic.h"
#include "ua_status_texts.h"
#include "sip_setup.h"

// calloc leaves the texts, operations and core null and the switches off, so a new account neither
// registers nor publishes until it is told to. The caller owns the record and frees it with
// ua_proxy_config_destroy.
UaProxyConfig *ua_proxy_config_new(void)
{
    UaProxyConfig *cfg = (UaProxyConfig *)calloc(1, sizeof(UaProxyConfig));
    cfg->magic = UA_PROXY_CONFIG_MAGIC;
    cfg->expires = 3600;
    cfg->state = UaRegistrationNone;
    return cfg;
}

// Frees the texts, the provider context and both SIP operations, but not the core, which the
// account merely points to. It calls no unregistration itself, so one that is wanted has to be
// sent beforehand. Null is accepted.
void ua_proxy_config_destroy(UaProxyConfig *cfg)
{
    if (!cfg)
        return;
    free(cfg->reg_proxy);
    free(cfg->reg_identity);
    free(cfg->reg_route);
    free(cfg->realm);
    free(cfg->type);
    free(cfg->dial_prefix);
    sip_setup_context_free((SipSetupContext *)cfg->ssctx);
    if (cfg->op)
        sal_op_release(cfg->op);
    if (cfg->publish_op)
        sal_op_release(cfg->publish_op);
    free(cfg);
}

// The identity is parsed to check that it has a user name and to take the realm from its domain;
// what is stored is the text as given. A refused identity returns -1 and leaves the earlier
// identity and realm in place.
int ua_proxy_config_set_identity(UaProxyConfig *cfg, const char *identity)
{
    if (!identity || identity[0] == '\0')
        return -1;
    UaAddress *addr = ua_address_new(identity);
    if (!addr || !ua_address_get_username(addr)) {
        ua_warning("Invalid sip identity: %s", identity);
        if (addr)
            ua_address_destroy(addr);
        return -1;
    }
    ua_set_text(&cfg->reg_identity, identity);
    // Done before the address is destroyed, because the domain is read from it.
    ua_set_text(&cfg->realm, ua_address_get_domain(addr));
    ua_address_destroy(addr);
    return 0;
}

// Null or an empty text clears the server and counts as success. A text that cannot be parsed
// returns -1 and keeps the earlier server, since reg_proxy is replaced only after parsing.
int ua_proxy_config_set_server_addr(UaProxyConfig *cfg, const char *server)
{
    if (!server || server[0] == '\0') {
        UA_FREE_TEXT(cfg->reg_proxy);
        return 0;
    }
    UaAddress *addr = NULL;
    if (strstr(server, "sip:") == NULL) {
        // Five extra bytes: four for "sip:" and one for the terminator. "example.net" becomes
        // "sip:example.net".
        char *text = (char *)malloc(strlen(server) + 5);
        sprintf(text, "sip:%s", server);
        addr = ua_address_new(text);
        free(text);
    }
    // Reached with a text that already contains "sip:", or as a second try with the bare text when
    // the prefixed one did not parse.
    if (!addr)
        addr = ua_address_new(server);
    if (!addr) {
        ua_warning("Could not parse %s", server);
        return -1;
    }
    // The URI alone: the text goes into "<%s;lr>" Route headers and the status texts.
    free(cfg->reg_proxy);
    cfg->reg_proxy = ua_address_as_string_uri_only(addr);
    ua_address_destroy(addr);
    return 0;
}

// The old route is dropped first, so a route that cannot be parsed leaves the account without one.
// That case also returns 0; a caller that needs to know has to look at ua_proxy_config_get_route.
int ua_proxy_config_set_route(UaProxyConfig *cfg, const char *route)
{
    UA_FREE_TEXT(cfg->reg_route);
    if (!route || route[0] == '\0')
        return 0;
    char *text = NULL;
    if (strstr(route, "sip:") == NULL) {
        text = (char *)malloc(strlen(route) + 5);
        sprintf(text, "sip:%s", route);
    } else {
        text = strdup(route);
    }
    UaAddress *addr = ua_address_new(text);
    if (addr) {
        // Parsing served as a check only: the text itself is kept, and its ownership passes to the
        // account.
        cfg->reg_route = text;
        ua_address_destroy(addr);
    } else {
        free(text);
    }
    return 0;
}

void ua_proxy_config_expires(UaProxyConfig *cfg, int expires)
{
    // A negative value falls back to 600 seconds, while 0 is kept as given.
    cfg->expires = expires < 0 ? 600 : expires;
}
void ua_proxy_config_enable_register(UaProxyConfig *cfg, int on)
{
    cfg->reg_sendregister = (unsigned char)(on != 0);
}
void ua_proxy_config_enable_publish(UaProxyConfig *cfg, int on)
{
    cfg->publish = (unsigned char)(on != 0);
}
void ua_proxy_config_set_dial_escape_plus(UaProxyConfig *cfg, int on)
{
    cfg->dial_escape_plus = (unsigned char)(on != 0);
}
void ua_proxy_config_set_dial_prefix(UaProxyConfig *cfg, const char *prefix)
{
    ua_set_text(&cfg->dial_prefix, prefix);
}
void ua_proxy_config_set_sip_setup(UaProxyConfig *cfg, const char *type)
{
    ua_set_text(&cfg->type, type);
    // The account may get its server from the provider later. The placeholder lets it pass
    // ua_proxy_config_check until activate_sip_setup replaces it with the real address.
    if (!cfg->reg_proxy)
        cfg->reg_proxy = strdup("sip:undefined");
}
const char *ua_proxy_config_get_addr(const UaProxyConfig *cfg)
{
    return cfg->reg_proxy;
}
const char *ua_proxy_config_get_identity(const UaProxyConfig *cfg)
{
    return cfg->reg_identity;
}
const char *ua_proxy_config_get_route(const UaProxyConfig *cfg)
{
    return cfg->reg_route;
}
const char *ua_proxy_config_get_domain(const UaProxyConfig *cfg)
{
    return cfg->realm;
}
int ua_proxy_config_register_enabled(const UaProxyConfig *cfg)
{
    return cfg->reg_sendregister;
}
UaCore *ua_proxy_config_get_core(const UaProxyConfig *cfg)
{
    return cfg->core;
}
int ua_proxy_config_is_registered(const UaProxyConfig *cfg)
{
    // A registration in progress or a failed one does not count.
    return cfg->state == UaRegistrationOk;
}

// The new state is stored before the callback runs, so a callback that reads the account sees it.
// An account without a core changes state silently.
void ua_proxy_config_set_state(UaProxyConfig *cfg, UaRegistrationState state, const char *text)
{
    cfg->state = state;
    UaCore *core = cfg->core;
    if (core && core->vtable.registration_state_changed)
        core->vtable.registration_state_changed(core, cfg, state, text);
}

// Tests presence only, since the setters have already parsed the texts: a text they refused on a
// new account has left its field null. Returns 1 when both are there; otherwise it warns the user
// about the first one missing.
int ua_proxy_config_check(UaCore *core, UaProxyConfig *cfg)
{
    if (!cfg->reg_proxy) {
        ua_core_display_warning(
            core, "The sip proxy address you entered is invalid, it must start with \"sip:\" followed "
                  "by a hostname.");
        return 0;
    }
    if (!cfg->reg_identity) {
        ua_core_display_warning(core, "The sip identity you entered is invalid.\nIt should look like "
                                      "sip:username@proxydomain, such as sip:alice@example.net");
        return 0;
    }
    return 1;
}

// Marks the account as changed and saves the account list. Nothing is sent here: the commit flag
// makes the next ua_proxy_config_update register it.
int ua_proxy_config_done(UaProxyConfig *cfg)
{
    if (!ua_proxy_config_check(cfg->core, cfg))
        return -1;
    cfg->commit = 1;
    write_all_proxies(cfg->core);
    return 0;
}

// Starts from the identity to keep its user name, then replaces the domain by the local address
// found for the server's host and the port by that of the first transport. Null when the server or
// the identity is missing or cannot be parsed.
char *ua_proxy_config_get_contact(const UaProxyConfig *cfg)
{
    UaCore *core = cfg->core;
    if (!cfg->reg_proxy || !cfg->reg_identity)
        return NULL;
    UaAddress *proxy = ua_address_new(cfg->reg_proxy);
    if (!proxy)
        return NULL;
    const char *host = ua_address_get_domain(proxy);
    if (!host) {
        ua_address_destroy(proxy);
        return NULL;
    }
    UaAddress *contact = ua_address_new(cfg->reg_identity);
    if (!contact) {
        ua_address_destroy(proxy);
        return NULL;
    }
    char ip[64];
    get_local_ip_for(core, core->use_ipv6 ? AF_INET6 : AF_INET, host, ip);
    // The display name belongs to the identity and is left out of the contact.
    ua_address_set_display_name(contact, NULL);
    ua_address_set_domain(contact, ip);
    ua_address_set_port_int(contact, ua_core_get_first_transport_port(core));
    char *text = ua_address_as_string(contact);
    // A SIP URI without a transport parameter is commonly reached over UDP, so the parameter is
    // needed once no UDP port is open. TCP is preferred to TLS when both could serve.
    if (core->transports.udp_port <= 0 && text) {
        const char *transport = core->transports.tcp_port > 0 ? "tcp" : "tls";
        // 32 spare bytes hold ";transport=tcp", which is 14 characters, and the terminator.
        char *with = (char *)malloc(strlen(text) + 32);
        // The parameter belongs to the URI, inside the angle brackets when there are any.
        size_t len = strlen(text);
        // The precision copies all but the closing bracket, which is put back after the parameter:
        // "<sip:alice@host>" becomes "<sip:alice@host;transport=tcp>".
        if (len > 0 && text[len - 1] == '>') {
            sprintf(with, "%.*s;transport=%s>", (int)(len - 1), text, transport);
        } else {
            sprintf(with, "%s;transport=%s", text, transport);
        }
        free(text);
        text = with;
    }
    ua_address_destroy(contact);
    ua_address_destroy(proxy);
    return text;
}

void ua_proxy_config_report_failure(UaProxyConfig *cfg, const char *why, int code)
{
    // Read before the state is overwritten below; the other way round, an account that was
    // registered could no longer be told apart and its failure would be shown as well.
    if (cfg->state != UaRegistrationOk) {
        char text[512];
        snprintf(text, sizeof(text), UA_STATUS_REGISTRATION_FAILED, cfg->reg_proxy ? cfg->reg_proxy : "",
                 why);
        ua_core_display_status(cfg->core, text, code);
    }
    ua_proxy_config_set_state(cfg, UaRegistrationFailed, why);
}

// Returns 0 both when the request was sent and when registering is switched off, and -1 on
// failure. Success here only means that the request went out: the state becomes Progress, and the
// server's answer has to be awaited for Ok.
int ua_proxy_config_register(UaProxyConfig *cfg)
{
    if (!cfg->reg_sendregister)
        return 0;
    UaCore *core = cfg->core;
    // A stack that did not start is started again with the transports. Only a stack that still does not
    // run is reported as such: one that runs without its UDP port has shown the port's warning, and the
    // registration fails below as it does whenever no port could be opened.
    if (!sal_stack_running(core->sal))
        apply_transports(core);
    if (!sal_stack_running(core->sal)) {
        ua_proxy_config_report_failure(cfg, UA_STATUS_SIP_NOT_STARTED, 503);
        return -1;
    }
    // Each attempt uses a new operation; the previous one is released first so that it does not
    // leak.
    if (cfg->op)
        sal_op_release(cfg->op);
    cfg->op = sal_op_new(core->sal);
    // The flag spoke of a request on the operation just released. Left set, it would make
    // ua_proxy_config_unregister skip the new registration.
    cfg->unregistering = 0;
    char *contact = ua_proxy_config_get_contact(cfg);
    if (contact) {
        sal_op_set_contact(cfg->op, contact);
        free(contact);
    }
    // Tied to the account before the request goes out, so that an answer arriving on the operation
    // can be traced back to it.
    sal_op_set_user_pointer(cfg->op, cfg);
    if (sal_register(cfg->op, cfg->reg_proxy, cfg->reg_identity, cfg->expires) != 0) {
        ua_proxy_config_set_state(cfg, UaRegistrationFailed, "Registration failed");
        return -1;
    }
    ua_proxy_config_set_state(cfg, UaRegistrationProgress, "Registration in progress");
    return 0;
}

// Does nothing unless there is a registration to take back: registering must be enabled, an
// operation must exist, and the state must be neither None nor Cleared. State and operation stay
// as they are, because the answer is still to come on that operation.
void ua_proxy_config_unregister(UaProxyConfig *cfg)
{
    if (cfg->reg_sendregister && cfg->op && cfg->state != UaRegistrationNone &&
        cfg->state != UaRegistrationCleared && !cfg->unregistering) {
        cfg->unregistering = 1;
        sal_unregister(cfg->op);
    }
}

// Replaces the previous publish operation in the same way as ua_proxy_config_register does with
// its own. The identity fills both address arguments, as the account publishes its own presence.
// The result is that of sal_publish.
int ua_proxy_config_publish(UaProxyConfig *cfg, int status)
{
    UaCore *core = cfg->core;
    if (cfg->publish_op)
        sal_op_release(cfg->publish_op);
    cfg->publish_op = sal_op_new(core->sal);
    sal_op_set_user_pointer(cfg->publish_op, cfg);
    return sal_publish(cfg->publish_op, cfg->reg_identity, cfg->reg_identity, (SalPresenceStatus)status);
}

// The provider named by the account's type gets a context for it; a login provider logs the account in
// and a proxy provider supplies its server.
static void activate_sip_setup(UaProxyConfig *cfg)
{
    SipSetup *ss = sip_setup_lookup(cfg->type);
    if (!ss)
        return;
    SipSetupContext *ctx = sip_setup_context_new(ss, cfg);
    if (!ctx)
        return;
    // Stored before the login, so the account owns the context even when the login fails.
    // ua_proxy_config_update then finds it set and does not activate the provider a second time.
    cfg->ssctx = ctx;
    unsigned int caps = sip_setup_context_get_capabilities(ctx);
    if (caps & SIP_SETUP_CAP_ACCOUNT_MANAGER) {
        if (sip_setup_context_login_account(ctx, cfg->reg_identity, NULL) != 0) {
            char text[512];
            snprintf(text, sizeof(text), "Could not login as %s", cfg->reg_identity ? cfg->reg_identity : "");
            ua_core_display_warning(cfg->core, text);
            // A failed login also skips the server lookup below, so the account keeps the server
            // it had.
            return;
        }
    }
    if (caps & SIP_SETUP_CAP_PROXY_PROVIDER) {
        char proxy[256];
        if (sip_setup_context_get_proxy(ctx, NULL, proxy, sizeof(proxy)) == 0) {
            // Overwrites any server set earlier, including the "sip:undefined" placeholder.
            ua_proxy_config_set_server_addr(cfg, proxy);
        } else {
            ua_error("Could not retrieve proxy uri !");
        }
    }
}

SipSetupContext *ua_proxy_config_get_sip_setup_context(const UaProxyConfig *cfg)
{
    return (SipSetupContext *)cfg->ssctx;
}

// Works once per commit. The order matters: the provider comes first because it may supply the
// server that the registration is sent to.
void ua_proxy_config_update(UaProxyConfig *cfg)
{
    if (!cfg->commit)
        return;
    UaCore *core = cfg->core;
    // The SDK never names a SIP setup type, so with the built-in configuration nothing is activated.
    if (cfg->type && !cfg->ssctx)
        activate_sip_setup(cfg);
    if (!core->register_only_when_network_is_up || core->network_reachable)
        ua_proxy_config_register(cfg);
    // An existing publish operation means that presence has already been published for this
    // account, so a further commit does not repeat it.
    if (cfg->publish && !cfg->publish_op)
        ua_proxy_config_publish(cfg, core->presence_status);
    cfg->commit = 0;
}

// ---- dial rules ----
static int is_phone_number(const char *number)
{
    // An empty text passes as a number. One character outside the digits and " -()/+" makes the
    // whole text a name, so "alice" or "12#" is left alone by the dial rules.
    for (const char *p = number; *p; p++) {
        if (!isdigit((unsigned char)*p) && !strchr(" -()/+", *p))
            return 0;
    }
    return 1;
}

static void copy_number_escape_plus(const UaProxyConfig *cfg, const char *number, char *result, size_t size)
{
    size_t out = 0;
    if (size == 0)
        return;
    // Both zeros and the terminator need three bytes, hence the size test. With escaping on,
    // "+33123" becomes "0033123".
    if (cfg->dial_escape_plus && number[0] == '+' && size > 2) {
        result[out++] = '0';
        result[out++] = '0';
        number++;
    }
    // Stops one short of size to leave room for the terminator; a longer number is cut.
    while (*number && out < size - 1)
        result[out++] = *number++;
    result[out] = '\0';
}

// Turns a dialled text into the form to be sent: names are copied unchanged, numbers are stripped
// of their punctuation, given the dial prefix if they need it, and finally have a leading plus
// escaped. The result is cut to size, and the return value is 0 on each path.
int ua_proxy_config_normalize_number(const UaProxyConfig *cfg, const char *number, char *result, size_t size)
{
    if (size == 0)
        return 0;
    if (!is_phone_number(number)) {
        snprintf(result, size, "%s", number);
        return 0;
    }
    size_t n = strlen(number);
    char *flat = (char *)malloc(n + 1);
    size_t k = 0;
    for (const char *p = number; *p; p++) {
        if (*p == '+' || isdigit((unsigned char)*p))
            flat[k++] = *p;
    }
    flat[k] = '\0';
    ua_message("Flattened number is '%s'", flat);
    // A number that starts with a plus or has more than ten digits is taken as complete and gets
    // no prefix.
    if (k <= 10 && flat[0] != '+' && cfg->dial_prefix) {
        ua_message("Need to prefix with %s", cfg->dial_prefix);
        // Of exactly ten digits the first is dropped, as the prefix stands in its place. With
        // prefix "+33", "01 23 45 67 89" is flattened to "0123456789" and becomes "+33123456789";
        // a shorter "1234" keeps all its digits and becomes "+331234".
        const char *digits = (k == 10) ? flat + 1 : flat;
        char *with = (char *)malloc(strlen(cfg->dial_prefix) + strlen(digits) + 1);
        sprintf(with, "%s%s", cfg->dial_prefix, digits);
        // Escaping comes after prefixing because the prefix itself may begin with a plus.
        copy_number_escape_plus(cfg, with, result, size);
        free(with);
    } else {
        ua_message("No need to add a prefix");
        copy_number_escape_plus(cfg, flat, result, size);
    }
    free(flat);
    return 0;
}

// ---- configuration sections ----
UaProxyConfig *ua_proxy_config_read_config(const ConfigStore *store, int index)
{
    char section[32];
    snprintf(section, sizeof(section), "proxy_%i", index);
    if (!config_has_section(store, section))
        return NULL;
    UaProxyConfig *cfg = ua_proxy_config_new();
    const char *identity = config_get_string(store, section, "reg_identity", NULL);
    if (identity)
        ua_proxy_config_set_identity(cfg, identity);
    const char *proxy = config_get_string(store, section, "reg_proxy", NULL);
    if (proxy)
        ua_proxy_config_set_server_addr(cfg, proxy);
    ua_proxy_config_set_route(cfg, config_get_string(store, section, "reg_route", NULL));
    // A section without the key gets 600 seconds, not the 3600 of a new account.
    ua_proxy_config_expires(cfg, config_get_int(store, section, "reg_expires", 600));
    ua_proxy_config_enable_register(cfg, config_get_int(store, section, "reg_sendregister", 0));
    ua_proxy_config_enable_publish(cfg, config_get_int(store, section, "publish", 0));
    ua_proxy_config_set_dial_escape_plus(cfg, config_get_int(store, section, "dial_escape_plus", 0));
    ua_proxy_config_set_dial_prefix(cfg, config_get_string(store, section, "dial_prefix", NULL));
    const char *type = config_get_string(store, section, "type", NULL);
    // Read after the server, so that the placeholder is filled in only when the section gave no
    // valid one. An empty type is skipped because it would put the placeholder into a plain
    // account.
    if (type && type[0] != '\0')
        ua_proxy_config_set_sip_setup(cfg, type);
    return cfg;
}

// The counterpart of ua_proxy_config_read_config. The realm is not written, since reading the
// identity derives it again.
void ua_proxy_config_write_config(ConfigStore *store, const UaProxyConfig *cfg, int index)
{
    char section[32];
    snprintf(section, sizeof(section), "proxy_%i", index);
    // Cleared first, because null texts are skipped below and their old values would otherwise
    // survive. A null account therefore just empties its section.
    config_clean_section(store, section);
    if (!cfg)
        return;
    if (cfg->type)
        config_set_string(store, section, "type", cfg->type);
    if (cfg->reg_proxy)
        config_set_string(store, section, "reg_proxy", cfg->reg_proxy);
    if (cfg->reg_route)
        config_set_string(store, section, "reg_route", cfg->reg_route);
    if (cfg->reg_identity)
        config_set_string(store, section, "reg_identity", cfg->reg_identity);
    config_set_int(store, section, "reg_expires", cfg->expires);
    config_set_int(store, section, "reg_sendregister", cfg->reg_sendregister);
    config_set_int(store, section, "publish", cfg->publish);
    config_set_int(store, section, "dial_escape_plus", cfg->dial_escape_plus);
    if (cfg->dial_prefix)
        config_set_string(store, section, "dial_prefix", cfg->dial_prefix);
}

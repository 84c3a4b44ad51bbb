// The SIP core's cycle (every 10 ms from the SDK) and the interpretation of a dialled destination.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enum_lookup.h"
#include "ua_core_internal.h"
#include "ua_friend.h"
#include "ua_log.h"
#include "ua_status_texts.h"

// Drives the core from one repeated call: ua_core_iterate lets the SAL do its work, then updates
// proxies, checks call timeouts, runs the hooks and starts delayed work. One time value in
// seconds, taken at the start of the pass, serves its timeout checks. ua_core_interpret_url stands
// apart from the cycle and turns typed text into an address that the caller owns, or null.
static void destroy_removed_proxies(UaCore *core, int64_t now)
{
    MsList *it = core->removed_proxies;
    while (it) {
        MsList *next = it->next;
        UaProxyConfig *pc = (UaProxyConfig *)it->data;
        // The wait must exceed 5 seconds: a proxy deleted at 100 is still there at 105 and goes at
        // 106.
        if (now - pc->deletion_date > 5) {
            ua_message("clearing proxy config for [%s]", pc->reg_proxy ? pc->reg_proxy : "");
            core->removed_proxies = ms_list_remove_link(core->removed_proxies, it);
            ua_proxy_config_destroy(pc);
        }
        it = next;
    }
}

static void check_calls(UaCore *core, int64_t now)
{
    MsList *it = core->calls;
    while (it) {
        // Taken first, because ending the call may unlink its node.
        MsList *next = it->next;
        UaCall *call = (UaCall *)it->data;
        // An outgoing call still in its initial state is sent once 2 seconds have passed. An
        // incoming one is ended only past inc_timeout: with 120 it still rings at second 120 and
        // stops at 121.
        if (call->state == UaCallOutgoingInit && now - call->start_time >= 2) {
            ua_core_start_invite(core, call, NULL);
        } else if (call->state == UaCallIncomingReceived && now - call->start_time > core->inc_timeout) {
            ua_message("Incoming call ringing for %i seconds, terminating it.",
                       (int)(now - call->start_time));
            if (call->log)
                call->log->status = UA_CALL_MISSED;
            ua_core_terminate_call(core, call);
        }
        it = next;
    }
}

void ua_core_iterate(UaCore *core)
{
    int64_t now = ua_core_now();
    int one_second_passed = 0;
    if (now - core->last_tick >= 1) {
        core->last_tick = now;
        one_second_passed = 1;
    }
    if (core->sal)
        sal_iterate(core->sal);
    for (MsList *it = core->proxies; it; it = it->next)
        ua_proxy_config_update((UaProxyConfig *)it->data);
    if (core->removed_proxies)
        destroy_removed_proxies(core, now);
    if (core->calls)
        check_calls(core, now);
    for (MsList *it = core->hooks; it; it = it->next) {
        UaIterateHook *hook = (UaIterateHook *)it->data;
        // The next node is read after the hook returns, so a hook must not free its own node.
        hook->fn(hook->data);
    }
    ua_core_buddy_lookups(core);
    // Done once, more than 3 seconds after the network came up: with an up time of 50, at 54. An
    // up time of 0 holds it back.
    if (!core->initial_subscribes_sent && core->network_up_time != 0 && now - core->network_up_time > 3) {
        ua_core_send_initial_subscribes(core);
        core->initial_subscribes_sent = 1;
    }
    if (one_second_passed && config_needs_commit(core->config))
        config_sync(core->config);
}

// "sip:" followed by a telephone number: looked up as an ENUM domain. Null with a status text when the
// look-up gives no SIP address.
static UaAddress *interpret_enum(UaCore *core, const char *enum_domain)
{
    ua_core_display_status(core, UA_STATUS_LOOKING_FOR_NUMBER, 0);
    EnumLookupResult *res = NULL;
    UaAddress *uri = NULL;
    if (enum_lookup(enum_domain, &res) > 0 && res && res->sip_address[0])
        uri = ua_address_new(res->sip_address[0]);
    enum_lookup_res_free(res);
    if (!uri)
        ua_core_display_status(core, UA_STATUS_COULD_NOT_RESOLVE, 0);
    return uri;
}

UaAddress *ua_core_interpret_url(UaCore *core, const char *url)
{
    if (!url)
        return NULL;
    char *enum_domain = NULL;
    // The readings are tried in this order: a number for ENUM, text containing sip:, text
    // containing @, and last a user name at the default proxy.
    if (is_enum(url, &enum_domain)) {
        UaAddress *uri = interpret_enum(core, enum_domain);
        free(enum_domain);
        return uri;
    }
    if (strstr(url, "sip:")) {
        UaAddress *addr = ua_address_new(url);
        if (!addr) {
            ua_core_display_warning(
                core, "Could not parse given sip address. A sip url usually looks like sip:user@domain");
        }
        return addr;
    }
    if (strchr(url, '@')) {
        // Four characters for the prefix and one for the terminator: a text of 8 characters needs
        // 13 bytes.
        char *text = (char *)malloc(strlen(url) + 5);
        sprintf(text, "sip:%s", url);
        UaAddress *addr = ua_address_new(text);
        free(text);
        if (addr)
            return addr;
    }
    UaProxyConfig *proxy = core->default_proxy;
    if (proxy && proxy->reg_identity) {
        // The account's own address serves as the template: its user part is replaced by the
        // normalized number and its domain stays. The display name is cleared because it belongs
        // to the account, not to the person called.
        UaAddress *uri = ua_address_new(proxy->reg_identity);
        if (!uri)
            return NULL;
        ua_address_set_display_name(uri, NULL);
        char normalized[128];
        ua_proxy_config_normalize_number(proxy, url, normalized, sizeof(normalized));
        ua_address_set_username(uri, normalized);
        return uri;
    }
    return NULL;
}

// The SIP core's network side: the clock, the network state, the transports, the User-Agent, the local
// address and the primary contact.
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ms_time.h"
#include "ua_core_internal.h"
#include "ua_log.h"
#include "ua_network_address.h"

// Time source of ua_core_now(); while it is null, the system time is used.
static UaCoreClock g_clock = NULL;

void ua_core_set_clock(UaCoreClock clock)
{
    g_clock = clock;
}

// Whole seconds, the unit of the core's time stamps: ua_core_next_work_ms() adds second counts to
// this value, so an installed clock has to return seconds too.
int64_t ua_core_now(void)
{
    return g_clock ? g_clock() : (int64_t)time(NULL);
}

// Takes the place of ms_usleep() in ua_core_pause() while set; passing null to the setter brings
// ms_usleep() back.
static UaCorePause g_pause = NULL;

void ua_core_set_pause(UaCorePause pause)
{
    g_pause = pause;
}

void ua_core_pause(uint64_t usec)
{
    if (g_pause)
        g_pause(usec);
    else
        ms_usleep(usec);
}

int random_number(void)
{
    srand((unsigned int)(getpid() + time(NULL)));
    return rand();
}

// The parts of the User-Agent and the tags (each at most 64 characters).
static char g_platform[65], g_sdk_version[65], g_brand_id[65], g_client_version[65], g_brand_tag[65],
    g_second_tag[65];

// Only stores the parts; they reach the SAL when apply_transports() next gets to
// apply_user_agent(). A null part becomes an empty text, and a longer one is cut to 64 characters.
void ua_core_set_user_agent_parts(const char *platform, const char *sdk_version, const char *brand_id,
                                  const char *client_version, const char *brand_tag, const char *second_tag)
{
    snprintf(g_platform, sizeof(g_platform), "%s", platform ? platform : "");
    snprintf(g_sdk_version, sizeof(g_sdk_version), "%s", sdk_version ? sdk_version : "");
    snprintf(g_brand_id, sizeof(g_brand_id), "%s", brand_id ? brand_id : "");
    snprintf(g_client_version, sizeof(g_client_version), "%s", client_version ? client_version : "");
    snprintf(g_brand_tag, sizeof(g_brand_tag), "%s", brand_tag ? brand_tag : "");
    snprintf(g_second_tag, sizeof(g_second_tag), "%s", second_tag ? second_tag : "");
}

// Joins the four parts with underscores: a, 1, b and 2 give a_1_b_2, and empty parts still leave
// their underscores. The two tags are passed on separately, not as part of this text.
static void apply_user_agent(UaCore *core)
{
    // Four parts of at most 64 characters and three underscores make 259, which fits with the
    // terminator in these 264 bytes; the cut to 255 comes afterwards.
    char ua[4 * 65 + 4];
    snprintf(ua, sizeof(ua), "%s_%s_%s_%s", g_platform, g_sdk_version, g_brand_id, g_client_version);
    ua[255] = '\0'; // at most 255 characters
    if (!core->sal)
        return;
    sal_set_user_agent(core->sal, ua);
    sal_set_brand_tag(core->sal, g_brand_tag);
    sal_set_second_tag(core->sal, g_second_tag);
}

// Listens on one transport; a port that cannot be opened is logged and shown. 0 when listening.
static int listen_or_warn(UaCore *core, const char *anyaddr, int port, SalTransport transport, int secure,
                          const char *name)
{
    if (sal_listen_port(core->sal, anyaddr, port, transport, secure) == 0)
        return 0;
    char buf[160];
    snprintf(buf, sizeof(buf), "Could not start %s transport on port %i, maybe this port is already used.",
             name, port);
    ua_warning("%s", buf);
    ua_core_display_warning(core, buf);
    return -1;
}

// Rebuilds the listening ports from core->transports. UDP is required: its failure returns -1
// before TCP, TLS and the User-Agent are handled, while a TCP or TLS port that fails is only
// reported and the result stays 0. core->sal must be set, which set_network_reachable() checks
// before it calls.
int apply_transports(UaCore *core)
{
    Sal *sal = core->sal;
    const char *anyaddr = core->use_ipv6 ? "::0" : "0.0.0.0";
    for (MsList *it = core->proxies; it; it = it->next) {
        UaProxyConfig *pc = (UaProxyConfig *)it->data;
        if (!pc->reg_sendregister)
            continue;
        // Unregistering comes before the ports are closed below, while the old transport is still
        // there. The commit flag then marks the account for new work, and ua_core_next_work_ms()
        // returns 0 as long as it is set.
        ua_proxy_config_unregister(pc);
        pc->commit = 1;
    }
    if (sal_unlisten_ports(sal) != 0) {
        // No stack, no transport: the next registration tries again and reports its failure.
        ua_error("No SIP transport: the SIP stack did not start.");
        return -1;
    }
    if (listen_or_warn(core, anyaddr, core->transports.udp_port, SAL_TRANSPORT_UDP, 0, "udp") != 0)
        return -1;
    // The transport moves to another port when this one is taken: the contacts must name the port in use.
    int bound = sal_get_listening_port(sal);
    // With udp_port 5060 taken and the SAL bound to 5062, udp_port becomes 5062, and a contact
    // guessed from then on carries 5062. A bound value of 0 or less leaves the configured port.
    if (bound > 0 && bound != core->transports.udp_port) {
        ua_message("SIP port %i is in use, listening on %i.", core->transports.udp_port, bound);
        core->transports.udp_port = bound;
    }
    if (core->transports.tcp_port > 0)
        listen_or_warn(core, anyaddr, core->transports.tcp_port, SAL_TRANSPORT_TCP, 0, "tcp");
    if (core->transports.tls_port > 0)
        listen_or_warn(core, anyaddr, core->transports.tls_port, SAL_TRANSPORT_TLS, 1, "tls");
    apply_user_agent(core);
    return 0;
}

// Updates the accounts and the state fields first and the transports last, so they are current
// even without a SAL, where the result is -1. Accounts with reg_sendregister off are left alone.
static int set_network_reachable(UaCore *core, int up, int64_t now)
{
    ua_message("Network state is now [%s]", up ? "UP" : "DOWN");
    for (MsList *it = core->proxies; it; it = it->next) {
        UaProxyConfig *pc = (UaProxyConfig *)it->data;
        if (!pc->reg_sendregister)
            continue;
        if (up) {
            // apply_transports() sets this flag too, but it is not reached when there is no SAL.
            pc->commit = 1;
        } else {
            ua_proxy_config_set_state(pc, UaRegistrationNone, "Registration impossible (network down)");
        }
    }
    core->network_up_time = now;
    // Reduced to 0 or 1 before the narrowing: a bare cast would turn an up value of 256 into 0.
    core->network_reachable = (unsigned char)(up != 0);
    if (!core->sal)
        return -1;
    return up ? apply_transports(core) : sal_unlisten_ports(core->sal);
}

int ua_core_set_network_reachable(UaCore *core, int up)
{
    if (core->auto_net_state_mon_active)
        ua_message("Disabling automatic network state monitoring");
    core->auto_net_state_mon_active = 0;
    return set_network_reachable(core, up, ua_core_now());
}

// Tries three sources in turn: the NAT address if firewall_policy is 1 and it has a numeric form,
// then ua_local_ip_towards_public(), then the SAL's default. The caller's buffer must hold 64
// bytes; an array parameter is a pointer here, so sizeof(result) would not give that size.
void get_local_ip_for(UaCore *core, int family, const char *destination, char result[64])
{
    (void)destination;
    if (core->firewall_policy == 1 && core->nat_address) {
        char numeric[64];
        if (ua_nat_address_numeric(core->nat_address, numeric, sizeof(numeric)) == 0) {
            snprintf(result, 64, "%s", numeric);
            return;
        }
    }
    if (ua_local_ip_towards_public(family, result) == 0)
        return;
    if (core->sal)
        sal_get_default_local_ip(core->sal, family, result, 64);
}

// UDP goes before TCP and TCP before TLS: udp_port 0 with tcp_port 5070 gives 5070. The TLS port
// is returned unchecked, so it can be 0 when no transport is on.
int ua_core_get_first_transport_port(const UaCore *core)
{
    if (core->transports.udp_port > 0)
        return core->transports.udp_port;
    if (core->transports.tcp_port > 0)
        return core->transports.tcp_port;
    return core->transports.tls_port;
}

// Uses primary_contact as a template: its host and port are replaced by the local address and the
// first transport port, and the result is stored in guessed_contact.
void guess_primary_contact(UaCore *core)
{
    UaAddress *ctt = core->primary_contact ? ua_address_new(core->primary_contact) : NULL;
    // A missing contact and one that does not parse both end up here. The placeholder's host is
    // overwritten below.
    if (!ctt) {
        ua_error("Could not parse identity contact !");
        ctt = ua_address_new("sip:unknown@unkwownhost");
    }
    char ip[64];
    get_local_ip_for(core, core->use_ipv6 ? AF_INET6 : AF_INET, NULL, ip);
    if (strcmp(ip, "192.168.1.1") == 0 || strcmp(ip, "::1") == 0) {
        ua_warning("Local loopback network only !");
        core->loopback_only = 1;
    } else {
        core->loopback_only = 0;
    }
    ua_address_set_domain(ctt, ip);
    ua_address_set_port_int(ctt, ua_core_get_first_transport_port(core));
    // The core owns this text, so a pointer handed out by ua_core_get_primary_contact() before
    // this point is no longer valid.
    free(core->guessed_contact);
    core->guessed_contact = ua_address_as_string(ctt);
    ua_address_destroy(ctt);
}

const char *ua_core_get_primary_contact(UaCore *core)
{
    if (!core->guess_hostname)
        return core->primary_contact;
    // A guess is reused by later calls, except while loopback_only is set: then each call guesses
    // again and can pick up a network address that has appeared since.
    if (!core->guessed_contact || core->loopback_only)
        guess_primary_contact(core);
    return core->guessed_contact;
}

// The caller owns the returned address and releases it with ua_address_destroy().
UaAddress *ua_core_get_primary_contact_parsed(UaCore *core)
{
    const char *contact = ua_core_get_primary_contact(core);
    return contact ? ua_address_new(contact) : NULL;
}

const char *ua_core_get_identity(UaCore *core)
{
    if (core->default_proxy && core->default_proxy->reg_identity)
        return core->default_proxy->reg_identity;
    return ua_core_get_primary_contact(core);
}

// Returns the first account whose realm equals the address's domain exactly, letter case included.
// Accounts without a realm are skipped.
UaProxyConfig *ua_core_lookup_known_proxy(UaCore *core, const UaAddress *uri)
{
    const char *domain = uri ? ua_address_get_domain(uri) : NULL;
    if (!domain)
        return NULL;
    for (MsList *it = core->proxies; it; it = it->next) {
        UaProxyConfig *pc = (UaProxyConfig *)it->data;
        if (pc->realm && strcmp(pc->realm, domain) == 0)
            return pc;
    }
    return NULL;
}

// Prefers the account known for the target's domain, then the default account, then the primary
// contact. The route is written only when an account is found, so callers set it to a default
// beforehand.
const char *ua_core_find_best_identity(UaCore *core, const UaAddress *to, const char **route)
{
    UaProxyConfig *cfg = ua_core_lookup_known_proxy(core, to);
    if (!cfg)
        cfg = core->default_proxy;
    if (cfg) {
        if (route)
            *route = cfg->reg_route;
        return cfg->reg_identity;
    }
    return ua_core_get_primary_contact(core);
}

// ---- small accessors ----
const MsList *ua_core_get_calls(const UaCore *core)
{
    return core->calls;
}
int ua_core_get_calls_nb(const UaCore *core)
{
    return ms_list_size(core->calls);
}
UaCall *ua_core_get_current_call(const UaCore *core)
{
    return core->current_call;
}
Sal *ua_core_get_sal(const UaCore *core)
{
    return core->sal;
}
int ua_core_get_audio_port(const UaCore *core)
{
    return core->audio_rtp_port;
}
int ua_core_get_download_bandwidth(const UaCore *core)
{
    return core->download_bw;
}
int ua_core_get_upload_bandwidth(const UaCore *core)
{
    return core->upload_bw;
}
int ua_core_is_mic_muted(const UaCore *core)
{
    (void)core;
    return 0;
}
void ua_core_get_sip_transports(const UaCore *core, UaSipTransports *out)
{
    *out = core->transports;
}

// Hooks are kept in the order they were added. While one is registered, ua_core_next_work_ms()
// returns 0, so the core has work on every cycle. The data pointer is stored as it is and must
// stay valid as long as the hook can run.
int ua_core_add_iterate_hook(UaCore *core, void (*fn)(void *), void *data)
{
    UaIterateHook *hook = (UaIterateHook *)calloc(1, sizeof(UaIterateHook));
    if (!hook)
        return -1;
    hook->fn = fn;
    hook->data = data;
    core->hooks = ms_list_append(core->hooks, hook);
    return 0;
}

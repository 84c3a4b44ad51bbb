// The configuration readers of the SIP core and their write-back. The SDK starts the core with an empty
// store, so every value here is its built-in default.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "ua_core_internal.h"
#include "ua_log.h"
#include "ua_network_address.h"

// Moves settings between the ConfigStore and the UaCore fields: the readers fetch a key with a
// default for when it is absent, and the uninit functions write some values back, then release
// what the core held. Settings of the SIP stack go straight to core->sal when it exists. While the
// core is in UA_GLOBAL_STARTUP, transports and media encryption are not written to the store. Call
// logs, proxies and credentials are read by index from 0 until one is absent.
void net_config_read(UaCore *core)
{
    ConfigStore *cfg = core->config;
    core->download_bw = config_get_int(cfg, "net", "download_bw", 0);
    core->upload_bw = config_get_int(cfg, "net", "upload_bw", 0);
    ua_set_text(&core->stun_server, config_get_string(cfg, "net", "stun_server", NULL));
    const char *nat = config_get_string(cfg, "net", "nat_address", NULL);
    if (nat && nat[0] != '\0') {
        ua_set_text(&core->nat_address, nat);
        char numeric[64];
        // The text as configured is kept either way; the numeric form is set only when the
        // conversion returns 0.
        if (ua_nat_address_numeric(nat, numeric, sizeof(numeric)) == 0)
            ua_set_text(&core->nat_address_numeric, numeric);
    }
    core->firewall_policy = config_get_int(cfg, "net", "firewall_policy", 0);
    core->nat_sdp_only = config_get_int(cfg, "net", "nat_sdp_only", 0);
    (void)config_get_int(cfg, "net", "mtu", 0);
    core->download_ptime = config_get_int(cfg, "net", "download_ptime", 0);
}

void rtp_config_read(UaCore *core)
{
    ConfigStore *cfg = core->config;
    core->audio_rtp_port = config_get_int(cfg, "rtp", "audio_rtp_port", 15004);
    core->nortp_timeout = 0;
    (void)config_get_int(cfg, "rtp", "nortp_timeout", 30);
    core->rtp_no_xmit_on_audio_mute = config_get_int(cfg, "rtp", "rtp_no_xmit_on_audio_mute", 0);
}

void misc_config_read(UaCore *core)
{
    core->max_call_logs = config_get_int(core->config, "misc", "history_max_size", 15);
    core->max_calls = config_get_int(core->config, "misc", "max_calls", 10);
}

void call_logs_read(UaCore *core)
{
    ConfigStore *cfg = core->config;
    for (int i = 0;; i++) {
        char section[32];
        snprintf(section, sizeof(section), "call_log_%i", i);
        // The first missing index ends the list, so call_log_0 and call_log_2 without call_log_1
        // yield one log.
        if (!config_has_section(cfg, section))
            break;
        UaCallLog *log = (UaCallLog *)calloc(1, sizeof(UaCallLog));
        log->dir = config_get_int(cfg, section, "dir", 0);
        log->status = config_get_int(cfg, section, "status", 0);
        const char *from = config_get_string(cfg, section, "from", NULL);
        const char *to = config_get_string(cfg, section, "to", NULL);
        if (from)
            log->from = ua_address_new(from);
        if (to)
            log->to = ua_address_new(to);
        // The default is an empty string because %s needs a non-null pointer; a longer date is cut
        // to the field's size.
        snprintf(log->start_date, sizeof(log->start_date), "%s",
                 config_get_string(cfg, section, "start_date", ""));
        log->duration = config_get_int(cfg, section, "duration", 0);
        log->refkey = ua_strdup(config_get_string(cfg, section, "refkey", NULL));
        log->quality = config_get_float(cfg, section, "quality", -1);
        log->video_enabled = config_get_int(cfg, section, "video_enabled", 0);
        core->call_logs = ms_list_append(core->call_logs, log);
    }
}

void net_config_uninit(UaCore *core)
{
    ConfigStore *cfg = core->config;
    // The texts are written before they are freed. UA_FREE_TEXT also nulls the pointers, so none
    // is left dangling.
    config_set_string(cfg, "net", "stun_server", core->stun_server);
    config_set_string(cfg, "net", "nat_address", core->nat_address);
    config_set_int(cfg, "net", "firewall_policy", core->firewall_policy);
    config_set_int(cfg, "net", "mtu", 0);
    UA_FREE_TEXT(core->stun_server);
    UA_FREE_TEXT(core->nat_address);
    UA_FREE_TEXT(core->nat_address_numeric);
}

void rtp_config_uninit(UaCore *core)
{
    config_set_int(core->config, "rtp", "audio_rtp_port", core->audio_rtp_port);
    config_set_int(core->config, "rtp", "nortp_timeout", core->nortp_timeout);
}

void codecs_config_uninit(UaCore *core)
{
    ConfigStore *cfg = core->config;
    int index = 0;
    char section[32];
    // Sections follow the list order, which codecs_config_read keeps as the codec order when it
    // reads them.
    for (MsList *it = core->codecs; it; it = it->next, index++) {
        PayloadType *pt = (PayloadType *)it->data;
        snprintf(section, sizeof(section), "audio_codec_%i", index);
        config_set_string(cfg, section, "mime", pt->mime_type);
        config_set_int(cfg, section, "rate", pt->clock_rate);
        config_set_int(cfg, section, "enabled", (pt->flags & PAYLOAD_TYPE_USER_FLAG_0) ? 1 : 0);
    }
    // One G729 section follows the list. If the list already has that type, codecs_config_read
    // finds it again and does not list it twice.
    snprintf(section, sizeof(section), "audio_codec_%i", index);
    config_set_string(cfg, section, "mime", "G729");
    config_set_int(cfg, section, "rate", 8000);
    config_set_int(cfg, section, "enabled", 1);
    // Clearing the next section gives codecs_config_read its end mark, a section without a mime.
    // With three codecs, 0 to 2 hold them, 3 holds G729 and 4 is cleared, so leftovers of a longer
    // earlier list are not reached.
    snprintf(section, sizeof(section), "audio_codec_%i", index + 1);
    config_clean_section(cfg, section);
    // Only the list nodes go here; the payload types themselves stay until free_payload_types.
    core->codecs = ms_list_free(core->codecs);
}

static void set_media_encryption(UaCore *core, const char *value)
{
    const char *stored = "none";
    // Both names are answered with an error and the value stays none, which is also what a null or
    // unknown value gives.
    if (value && strcasecmp(value, "srtp") == 0) {
        ua_error("SRTP not supported by library.");
    } else if (value && strcasecmp(value, "zrtp") == 0) {
        ua_error("ZRTP not supported by library.");
    }
    if (core->state != UA_GLOBAL_STARTUP)
        config_set_string(core->config, "sip", "media_encryption", stored);
}

void sip_config_read(UaCore *core)
{
    ConfigStore *cfg = core->config;
    if (config_get_int(cfg, "sip", "use_session_timers", 0) == 1 && core->sal)
        sal_use_session_timers(core->sal, 200);
    core->use_info = (unsigned char)config_get_int(cfg, "sip", "use_info", 0);
    if (core->sal) {
        sal_use_rport(core->sal, config_get_int(cfg, "sip", "use_rport", 1) != 0);
        sal_use_101(core->sal, config_get_int(cfg, "sip", "use_101", 1) != 0);
        sal_reuse_authorization(core->sal, config_get_int(cfg, "sip", "reuse_authorization", 0) != 0);
    }
    core->use_rfc2833 = (unsigned char)config_get_int(cfg, "sip", "use_rfc2833", 0);
    (void)config_get_int(cfg, "sip", "use_ipv6", -1);
    core->use_ipv6 = 0;

    UaSipTransports tr;
    memset(&tr, 0, sizeof(tr));
    // The mask 0xDFF lets through values from 0 to 3583, so the port lies between 1024 and 4607. A
    // drawn 0x1234 leaves 0x34, which is 52, and gives port 1076.
    tr.udp_port = 1024 + (random_number() & 0xDFF);
    // The random flag outranks the fixed port; with neither set the port is 0. The TLS port below
    // is chosen likewise.
    tr.tcp_port = config_get_int(cfg, "sip", "sip_tcp_random_port", 0)
                      ? 1024 + (random_number() & 0xDFF)
                      : config_get_int(cfg, "sip", "sip_tcp_port", 0);
    tr.tls_port = config_get_int(cfg, "sip", "sip_tls_random_port", 0)
                      ? 1024 + (random_number() & 0xDFF)
                      : config_get_int(cfg, "sip", "sip_tls_port", 0);
    ua_core_set_sip_transports(core, &tr);

    if (core->sal) {
        sal_set_root_ca(core->sal, config_get_string(cfg, "sip", "root_ca", "/etc/ssl/certs"));
        sal_verify_server_certificates(core->sal, config_get_int(cfg, "sip", "verify_server_certs", 1) != 0);
    }
    const char *contact = config_get_string(cfg, "sip", "contact", NULL);
    // Without a stored contact one is built from the environment, where HOST outranks HOSTNAME. If
    // both are unset, the part after the @ is unknown-host; a result beyond 255 characters is cut.
    if (contact) {
        ua_set_text(&core->primary_contact, contact);
    } else {
        const char *user = getenv("USER");
        const char *host = getenv("HOST");
        if (!host)
            host = getenv("HOSTNAME");
        char buf[256];
        snprintf(buf, sizeof(buf), "sip:%s@%s", user ? user : "toto", host ? host : "unknown-host");
        ua_set_text(&core->primary_contact, buf);
    }
    core->guess_hostname = (unsigned char)config_get_int(cfg, "sip", "guess_hostname", 1);
    core->inc_timeout = config_get_int(cfg, "sip", "inc_timeout", 120);

    for (int i = 0;; i++) {
        UaProxyConfig *pc = ua_proxy_config_read_config(cfg, i);
        if (!pc)
            break;
        // The core takes over a proxy it accepts with 0; a refused one is still owned here and is
        // destroyed.
        if (ua_core_add_proxy_config(core, pc) != 0)
            ua_proxy_config_destroy(pc);
    }
    // The default is an index into the proxies, so it can be set only after they have been added.
    ua_core_set_default_proxy_index(core, config_get_int(cfg, "sip", "default_proxy", -1));

    for (int i = 0;; i++) {
        UaAuthInfo *ai = ua_auth_info_read_config(cfg, i);
        if (!ai)
            break;
        ua_core_add_auth_info(core, ai);
        // The info is destroyed right after it is added, so the core may not hold on to this
        // pointer.
        ua_auth_info_destroy(ai);
    }

    set_media_encryption(core, config_get_string(cfg, "sip", "media_encryption", "none"));
    core->sdp_200_ack = (unsigned char)config_get_int(cfg, "sip", "sdp_200_ack", 0);
    core->register_only_when_network_is_up =
        (unsigned char)config_get_int(cfg, "sip", "register_only_when_network_is_up", 1);
    core->ping_with_options = (unsigned char)config_get_int(cfg, "sip", "ping_with_options", 0);
    core->auto_net_state_mon = (unsigned char)config_get_int(cfg, "sip", "auto_net_state_mon", 1);
    core->keepalive_period = config_get_int(cfg, "sip", "keepalive_period", 20000);
    if (core->sal) {
        sal_set_keepalive_period(core->sal, core->keepalive_period);
        sal_use_one_matching_codec_policy(core->sal, config_get_int(cfg, "sip", "only_one_codec", 1) != 0);
        sal_use_double_registrations(core->sal,
                                     config_get_int(cfg, "sip", "use_double_registrations", 0) != 0);
    }
}

void ua_core_set_sip_transports(UaCore *core, const UaSipTransports *tr)
{
    // The whole struct is copied, so the caller may pass a local one, as sip_config_read does. The
    // copy comes before apply_transports, which is given only the core and has to find the ports
    // there.
    core->transports = *tr;
    if (core->state != UA_GLOBAL_STARTUP) {
        config_set_int(core->config, "sip", "sip_port", tr->udp_port);
        config_set_int(core->config, "sip", "sip_tcp_port", tr->tcp_port);
        config_set_int(core->config, "sip", "sip_tls_port", tr->tls_port);
    }
    if (core->sal)
        apply_transports(core);
}

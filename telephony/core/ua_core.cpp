// Start-up and shut-down of the SIP core.
#include "ua_core.h"

#include <ortp/payloadtype.h>
#include <ortp/rtpprofile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ms_base.h"
#include "ms_time.h"
#include "sip_setup.h"
#include "ua_core_internal.h"
#include "ua_friend.h"
#include "ua_log.h"
#include "ua_status_texts.h"

// The state is stored before the listener runs, so a listener that reads the core already sees the
// new value.
void set_global_state(UaCore *core, int state, const char *text)
{
    core->state = state;
    if (core->vtable.global_state_changed)
        core->vtable.global_state_changed(core, state, text);
}

void ua_core_display_status(UaCore *core, const char *text, int code)
{
    if (core->vtable.display_status)
        core->vtable.display_status(core, text, code);
}

void ua_core_display_warning(UaCore *core, const char *text)
{
    if (core->vtable.display_warning)
        core->vtable.display_warning(core, text);
}

int ua_core_init(UaCore *core, const UaCoreCallbacks *vtable, const char *config_path,
                 const char *factory_config_path, void *user_data)
{
    // Wipes the record without freeing anything, so a core that was in use must have gone through
    // ua_core_uninit first.
    memset(core, 0, sizeof(*core));
    ua_log_init();
    core->user_data = user_data;
    // The table is copied, so the caller's own need not outlive this call. It has to be in place
    // before the first state change is reported.
    if (vtable)
        core->vtable = *vtable;
    // While this state lasts, changes to the account list and to the credentials are not written
    // to the configuration.
    set_global_state(core, UA_GLOBAL_STARTUP, "Starting up");

    init_av_profile();
    // 96 is the first of the RTP payload numbers meant for dynamic use (96 to 127).
    core->next_dynamic_payload = 96;
    ua_core_assign_payload_type(core, &payload_type_telephone_event, 101, "0-11");
    ua_core_assign_payload_type(core, rtp_profile_get_payload(&av_profile, 103), 103, NULL);
    ua_core_assign_payload_type(core, rtp_profile_get_payload(&av_profile, 18), 18, "annexb=no");

    ms_init();

    // The store must exist before the readers below run. The factory file is read into the same
    // store, and only when a non-empty path is given.
    core->config = config_new(config_path);
    if (factory_config_path && factory_config_path[0] != '\0')
        config_read_file(core->config, factory_config_path);

    core->sal = sal_init();
    // Start-up goes on without a SAL; later code tests the pointer. The user pointer lets the
    // SAL's callbacks find their way back to the core.
    if (core->sal) {
        sal_set_user_pointer(core->sal, core);
        sal_set_callbacks(core->sal, &ua_sal_callbacks);
    }
    sip_setup_register_all();

    net_config_read(core);
    rtp_config_read(core);
    codecs_config_read(core);
    sip_config_read(core);
    core->presence_status = SalPresenceOnline;
    misc_config_read(core);
    friends_config_read(core);
    call_logs_read(core);

    ua_core_display_status(core, UA_STATUS_READY, 200);
    core->auto_net_state_mon_active = core->auto_net_state_mon;
    set_global_state(core, UA_GLOBAL_ON, "Ready");
    core->max_calls = 1;
    if (ua_core_set_network_reachable(core, 1) != 0)
        ua_warning("Started without a SIP transport: the first registration tries again.");
    return 0;
}

void ua_core_warm_up(UaCore *core)
{
    if (core->sal)
        sal_warm_up(core->sal);
}

// Reads friends from index 0 upwards and stops at the first index that yields none: with entries
// 0, 1 and 3, only 0 and 1 are added.
void friends_config_read(UaCore *core)
{
    for (int i = 0;; i++) {
        UaFriend *fr = ua_friend_new_from_config(core, i);
        if (!fr)
            break;
        ua_core_add_friend(core, fr);
    }
}

static void destroy_proxy(void *cfg)
{
    ua_proxy_config_destroy((UaProxyConfig *)cfg);
}

static void free_call_log(void *log)
{
    ua_call_log_destroy((UaCallLog *)log);
}

// Waits for a call that the termination left in the list: 10 ms steps, at most 2 s in all (the user is
// closing the client), then the calls still listed are released by force.
static void drain_calls(UaCore *core)
{
    int waited_ms = 0;
    // Only the pauses are counted, 200 of them at most; time spent in the cycles comes on top. The
    // head of the list is read afresh in each round, since a cycle may have removed the previous
    // call.
    while (core->calls != NULL && waited_ms < 2000) {
        UaCall *call = (UaCall *)core->calls->data;
        ua_core_terminate_call(core, call);
        ua_core_iterate(core);
        if (core->calls == NULL)
            break;
        ua_core_pause(10000);
        waited_ms += 10;
    }
    // The loop ends only because the released state takes the call out of the list; a change to
    // that state handling must keep this.
    while (core->calls != NULL) {
        UaCall *call = (UaCall *)core->calls->data;
        ua_warning("Call %p still listed at shut-down, releasing it.", (void *)call);
        ua_call_set_terminated(call);
        ua_call_set_state(call, UaCallReleased, "Call released");
    }
}

// The order matters: calls and subscriptions are ended while the SAL still runs, and the
// configuration is closed only after the parts that write to it. The record itself is not freed.
void ua_core_uninit(UaCore *core)
{
    // The hooks go first, so the cycles run by drain_calls find none left to call.
    for (MsList *it = core->hooks; it; it = it->next)
        free(it->data);
    core->hooks = ms_list_free(core->hooks);

    drain_calls(core);

    for (MsList *it = core->friends; it; it = it->next)
        ua_friend_close_subscriptions((UaFriend *)it->data);
    for (MsList *it = core->subscribers; it; it = it->next)
        ua_friend_close_subscriptions((UaFriend *)it->data);
    set_global_state(core, UA_GLOBAL_SHUTDOWN, "Shutting down");
    net_config_uninit(core);
    rtp_config_uninit(core);
    codecs_config_uninit(core);
    ua_core_free_friends(core);

    // Has to come before the commit below, because it writes the SIP settings into the store, and
    // the store is destroyed right afterwards.
    sip_config_uninit(core);

    if (config_needs_commit(core->config))
        config_sync(core->config);
    config_destroy(core->config);
    core->config = NULL;
    sip_setup_unregister_all();
    ms_list_for_each(core->call_logs, free_call_log);
    core->call_logs = ms_list_free(core->call_logs);
    core->chatrooms = ua_chat_room_list_free(core->chatrooms);
    free_payload_types(core);
    // The listener table is still intact here, so the listener also learns of the final state.
    set_global_state(core, UA_GLOBAL_OFF, "Off");
}

// The SIP part of the shut-down: write-back, unregistration (sent by 20 SAL cycles), accounts, credentials
// and the SAL itself.
void sip_config_uninit(UaCore *core)
{
    ConfigStore *cfg = core->config;
    config_set_int(cfg, "sip", "guess_hostname", core->guess_hostname);
    config_set_string(cfg, "sip", "contact", core->primary_contact);
    config_set_int(cfg, "sip", "inc_timeout", core->inc_timeout);
    config_set_int(cfg, "sip", "use_info", core->use_info);
    config_set_int(cfg, "sip", "use_rfc2833", core->use_rfc2833);
    config_set_int(cfg, "sip", "use_ipv6", core->use_ipv6);
    config_set_int(cfg, "sip", "register_only_when_network_is_up", core->register_only_when_network_is_up);

    for (MsList *it = core->proxies; it; it = it->next) {
        UaProxyConfig *pc = (UaProxyConfig *)it->data;
        ua_proxy_config_unregister(pc);
    }
    // Unregistering only starts the requests; these cycles give the SAL about 200 ms (20 pauses of
    // 10 ms) to send them and take in answers. Without a SAL the wait is skipped.
    for (int i = 0; i < 20 && core->sal; i++) {
        sal_iterate(core->sal);
        ua_core_pause(10000);
    }
    ms_list_for_each(core->proxies, destroy_proxy);
    core->proxies = ms_list_free(core->proxies);
    // Accounts taken out by ua_core_remove_proxy_config were parked in this list instead of being
    // freed, so those still here are destroyed now.
    ms_list_for_each(core->removed_proxies, destroy_proxy);
    core->removed_proxies = ms_list_free(core->removed_proxies);
    // The default account pointed at one of the records just destroyed, so it must not survive
    // them.
    core->default_proxy = NULL;
    config_set_int(cfg, "sip", "default_proxy", -1);
    core->auth_info = ua_auth_info_list_free(core->auth_info);
    // The SAL ends after the accounts, which may still hold operations of it. Clearing the pointer
    // makes later tests for a SAL fail.
    if (core->sal)
        sal_uninit(core->sal);
    core->sal = NULL;
    UA_FREE_TEXT(core->primary_contact);
    UA_FREE_TEXT(core->guessed_contact);
}

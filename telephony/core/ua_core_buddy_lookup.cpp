// The buddy look-ups of the core's cycle: the default account's SIP setup provider looks up the friends'
// buddy information. Without a provider that can look up buddies (the built-in configuration names none)
// nothing happens here.
#include <stdlib.h>
#include <string.h>

#include "sip_setup.h"
#include "ua_core_internal.h"
#include "ua_friend.h"
#include "ua_log.h"

static void submit_lookups(UaCore *core, UaProxyConfig *cfg, SipSetupContext *ctx)
{
    for (MsList *it = core->friends; it; it = it->next) {
        UaFriend *fr = (UaFriend *)it->data;
        if (fr->info || !fr->uri || !ua_address_get_username(fr->uri))
            continue;
        if (ua_core_lookup_known_proxy(core, fr->uri) != cfg)
            continue;
        BuddyLookupRequest *req = sip_setup_context_create_buddy_lookup_request(ctx);
        if (!req)
            continue;
        free(req->key);
        req->key = ua_address_as_string_uri_only(fr->uri);
        req->status = BuddyLookupConnecting;
        sip_setup_context_buddy_lookup_submit(ctx, req);
        core->bl_reqs = ms_list_append(core->bl_reqs, req);
    }
}

// The first result of a finished request goes to the friend it names; the request is then freed.
static void collect_results(UaCore *core, SipSetupContext *ctx)
{
    MsList *it = core->bl_reqs;
    while (it) {
        MsList *next = it->next;
        BuddyLookupRequest *req = (BuddyLookupRequest *)it->data;
        if (req->status == BuddyLookupDone || req->status == BuddyLookupFailed) {
            if (req->results) {
                BuddyInfo *bi = (BuddyInfo *)req->results->data;
                UaFriend *fr = ua_find_friend(core, bi->sip_uri);
                if (fr) {
                    // The friend owns the information from now on.
                    req->results = ms_list_remove_link(req->results, req->results);
                    free(fr->info);
                    fr->info = bi;
                    ua_message("%s has a BuddyInfo assigned with image %p", bi->sip_uri, bi->image_data);
                    if (core->vtable.buddy_info_updated)
                        core->vtable.buddy_info_updated(core, fr);
                } else {
                    ua_message("Could not any friend with uri %s", bi->sip_uri);
                }
            }
            core->bl_reqs = ms_list_remove_link(core->bl_reqs, it);
            sip_setup_context_buddy_lookup_free(ctx, req);
        }
        it = next;
    }
}

void ua_core_buddy_lookups(UaCore *core)
{
    UaProxyConfig *cfg = core->default_proxy;
    SipSetupContext *ctx = cfg ? ua_proxy_config_get_sip_setup_context(cfg) : NULL;
    if (!ctx || !sip_setup_context_can_lookup_buddies(ctx))
        return;
    if (core->bl_refresh) {
        submit_lookups(core, cfg, ctx);
        core->bl_refresh = 0;
    }
    if (core->bl_reqs)
        collect_results(core, ctx);
}

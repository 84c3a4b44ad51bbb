// The registry of SIP setup providers and their per-account contexts.
#include "sip_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ua_address.h"
#include "ua_log.h"

namespace {

// Holds pointers to the providers' own structs, not copies, so a provider must live until
// sip_setup_unregister_all. The order of registration is the order of the search.
MsList *g_registered = nullptr;

// dest must have SIP_SETUP_TEXT_SIZE bytes; longer text is cut to 127 characters and null becomes
// an empty text.
void copy_text(char *dest, const char *src)
{
    snprintf(dest, SIP_SETUP_TEXT_SIZE, "%s", src != nullptr ? src : "");
}

} // namespace

extern "C" {

// Names are not checked for duplicates: a second provider of the same name stays in the list but
// is hidden by the first.
void sip_setup_register(SipSetup *ss)
{
    g_registered = ms_list_append(g_registered, ss);
}

// A null name matches no provider and ends in the warning.
SipSetup *sip_setup_lookup(const char *type_name)
{
    for (MsList *elem = g_registered; elem != nullptr; elem = elem->next) {
        SipSetup *ss = static_cast<SipSetup *>(elem->data);
        if (type_name == nullptr || strcasecmp(ss->name, type_name) != 0)
            continue;
        // The flag sits in the provider, so init runs once however many accounts look it up. A
        // provider without init is marked as well, because sip_setup_unregister_all calls exit
        // only where the flag is set.
        if (!ss->initialized) {
            if (ss->init != nullptr)
                ss->init();
            ss->initialized = 1;
            if (ss->capabilities == 0)
                ua_error("%s SipSetup isn't capable of anything ?", ss->name);
        }
        return ss;
    }
    ua_warning("no %s setup manager declared.", type_name != nullptr ? type_name : "(null)");
    return nullptr;
}

void sip_setup_unregister_all(void)
{
    for (MsList *elem = g_registered; elem != nullptr; elem = elem->next) {
        SipSetup *ss = static_cast<SipSetup *>(elem->data);
        if (ss->initialized) {
            if (ss->exit != nullptr)
                ss->exit();
            // Clearing the flag lets a provider that is registered again go through init once
            // more.
            ss->initialized = 0;
        }
    }
    g_registered = ms_list_free(g_registered);
}

// The context borrows both the provider and the proxy config; sip_setup_context_free releases
// neither.
SipSetupContext *sip_setup_context_new(SipSetup *s, UaProxyConfig *cfg)
{
    SipSetupContext *ctx = static_cast<SipSetupContext *>(calloc(1, sizeof(SipSetupContext)));
    if (ctx == nullptr)
        return nullptr;
    ctx->funcs = s;
    ctx->cfg = cfg;
    // Runs last, since the hook may already ask the context for its proxy config, as SipLogin's
    // does. Domain, user name and data are still zeroed at this point.
    if (s->init_instance != nullptr)
        s->init_instance(ctx);
    return ctx;
}

void sip_setup_context_free(SipSetupContext *ctx)
{
    if (ctx == nullptr)
        return;
    // The provider's hook comes before the free so that it can still reach the context and its
    // data.
    if (ctx->funcs->uninit_instance != nullptr)
        ctx->funcs->uninit_instance(ctx);
    free(ctx);
}

unsigned int sip_setup_context_get_capabilities(const SipSetupContext *ctx)
{
    return ctx->funcs->capabilities;
}

UaProxyConfig *sip_setup_context_get_proxy_config(const SipSetupContext *ctx)
{
    return ctx->cfg;
}

int sip_setup_context_login_account(SipSetupContext *ctx, const char *uri, const char *passwd)
{
    UaAddress *from = uri != nullptr ? ua_address_new(uri) : nullptr;
    if (from == nullptr) {
        ua_warning("Fail to parse %s", uri != nullptr ? uri : "(null)");
        return -1;
    }
    copy_text(ctx->domain, ua_address_get_domain(from));
    copy_text(ctx->username, ua_address_get_username(from));
    ua_address_destroy(from);
    // The provider receives the uri as given, not the parsed parts.
    if (ctx->funcs->login_account != nullptr)
        return ctx->funcs->login_account(ctx, uri, passwd);
    return -1;
}

int sip_setup_context_logout(SipSetupContext *ctx)
{
    if (ctx->funcs->logout_account != nullptr)
        return ctx->funcs->logout_account(ctx);
    return -1;
}

int sip_setup_context_get_proxy(SipSetupContext *ctx, const char *domain, char *proxy, size_t sz)
{
    if (ctx->funcs->get_proxy == nullptr)
        return -1;
    // Before a login has stored a domain, the default passed here is an empty text.
    return ctx->funcs->get_proxy(ctx, domain != nullptr ? domain : ctx->domain, proxy, sz);
}

// Accepts a null context, unlike the look-up calls below, which read it at once.
bool sip_setup_context_can_lookup_buddies(const SipSetupContext *ctx)
{
    return ctx != nullptr && ctx->funcs->buddy_lookup_funcs != nullptr;
}

BuddyLookupRequest *sip_setup_context_create_buddy_lookup_request(SipSetupContext *ctx)
{
    // Both the table and the single function may be absent, so each look-up call tests the two in
    // turn.
    BuddyLookupFuncs *f = ctx->funcs->buddy_lookup_funcs;
    if (f == nullptr || f->request_create == nullptr)
        return nullptr;
    return f->request_create(ctx);
}

int sip_setup_context_buddy_lookup_submit(SipSetupContext *ctx, BuddyLookupRequest *req)
{
    BuddyLookupFuncs *f = ctx->funcs->buddy_lookup_funcs;
    if (f == nullptr || f->request_submit == nullptr)
        return -1;
    return f->request_submit(ctx, req);
}

int sip_setup_context_buddy_lookup_free(SipSetupContext *ctx, BuddyLookupRequest *req)
{
    BuddyLookupFuncs *f = ctx->funcs->buddy_lookup_funcs;
    if (f == nullptr || f->request_free == nullptr)
        return -1;
    return f->request_free(ctx, req);
}

} // extern "C"

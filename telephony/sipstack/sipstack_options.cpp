// sipstack_set_option: the option values, the DNS cache and the account information table.
#include <netdb.h>
#include <string.h>
#include <strings.h>

#include "sipstack.h"
#include "sipstack_net.h"
#include "sipstack_text.h"

namespace {

// Cleared, then up to 255 characters of the text; a missing text leaves it empty.
void set_text(char *dst, const void *value)
{
    memset(dst, 0, SIPSTACK_TEXT_OPTION_SIZE);
    sip_copy_text(dst, SIPSTACK_TEXT_OPTION_SIZE, static_cast<const char *>(value));
}

// Maps an integer option to its field in the shared options, so that setting and reading go
// through the same table. The result points into g_sipstack, so callers hold the lock while using
// it. nullptr means the option is not an integer one: it may still be a text or table option,
// which sipstack_set_option goes on to check.
int *int_option(int option)
{
    SipStackOptions &o = g_sipstack.options;
    switch (option) {
    case SIPSTACK_OPT_KEEPALIVE_PERIOD:
        return &o.keepalive_period;
    case SIPSTACK_OPT_LEARN_PORT:
        return &o.learn_port;
    case SIPSTACK_OPT_RESERVED_INT3:
        return &o.reserved_int3;
    case SIPSTACK_OPT_NO_101:
        return &o.no_101;
    case SIPSTACK_OPT_USE_RPORT:
        return &o.use_rport;
    case SIPSTACK_OPT_DNS_CAPABILITIES:
        return &o.dns_capabilities;
    case SIPSTACK_OPT_DSCP:
        return &o.dscp;
    default:
        return nullptr;
    }
}

// The entry is both input and output. With an address it adds or replaces the cached one; without
// an address it is a query, and the address found is written back into the caller's entry. Host
// names compare without regard to case.
int dns_cache_add(DnsCacheEntry *entry)
{
    if (!entry || entry->host[0] == '\0')
        return SIPSTACK_BADARG;
    SipStackLockGuard guard;
    for (DnsCacheEntry &e : g_sipstack.dns_cache) {
        if (e.host[0] == '\0' || strcasecmp(e.host, entry->host) != 0)
            continue;
        // A known host never takes a second slot: a given address overwrites the cached one, an
        // empty one is filled from the cache.
        if (entry->address[0] != '\0')
            sip_copy_text(e.address, entry->address);
        else
            sip_copy_text(entry->address, e.address);
        return SIPSTACK_OK;
    }
    // An unknown host without an address is resolved here, with the stack lock held throughout.
    // Port and protocol only complete the call; just the address of the first result is used.
    if (entry->address[0] == '\0') {
        struct addrinfo *list = nullptr;
        if (sip_getaddrinfo(&list, entry->host, 5060, SIPSTACK_PROTO_UDP) != 0)
            return SIPSTACK_BADARG;
        char text[65] = "";
        struct addrinfo *first = list;
        bool usable = first && (first->ai_family == AF_INET || first->ai_family == AF_INET6);
        // The text must be taken before freeaddrinfo, because ai_addr belongs to the list.
        if (usable)
            sockaddr_to_text(first->ai_addr, text, sizeof text);
        freeaddrinfo(list);
        if (!usable)
            return SIPSTACK_BADARG;
        if (strcasecmp(text, entry->host) == 0)
            return SIPSTACK_OK; // numeric: nothing to cache
        sip_copy_text(entry->address, text);
    }
    // An empty host marks a free slot. When none is left the result is SIPSTACK_FAILED, but an
    // address resolved above has already been written to the caller's entry.
    for (DnsCacheEntry &e : g_sipstack.dns_cache) {
        if (e.host[0] != '\0')
            continue;
        sip_copy_text(e.host, entry->host);
        sip_copy_text(e.address, entry->address);
        return SIPSTACK_OK;
    }
    return SIPSTACK_FAILED;
}

int dns_cache_delete(const DnsCacheEntry *entry)
{
    if (!entry || entry->host[0] == '\0')
        return SIPSTACK_BADARG;
    SipStackLockGuard guard;
    for (DnsCacheEntry &e : g_sipstack.dns_cache) {
        if (e.host[0] != '\0' && strcasecmp(e.host, entry->host) == 0) {
            // Clearing the whole slot empties its host, which is what marks it free for
            // dns_cache_add.
            memset(&e, 0, sizeof e);
            return SIPSTACK_OK;
        }
    }
    return SIPSTACK_FAILED;
}

// Adds, changes or removes the NAT address and port kept for a proxy. An entry with an empty
// nat_address is a removal: it clears the matching slot, or gives SIPSTACK_BADARG when the proxy
// is not in the table.
int account_info_set(const AccountInfoEntry *entry)
{
    if (!entry || entry->proxy[0] == '\0')
        return SIPSTACK_BADARG;
    SipStackLockGuard guard;
    for (AccountInfoEntry &e : g_sipstack.account_info) {
        if (e.proxy[0] == '\0' || strcasecmp(e.proxy, entry->proxy) != 0)
            continue;
        if (entry->nat_address[0] != '\0') {
            sip_copy_text(e.nat_address, entry->nat_address);
            e.nat_port = entry->nat_port;
        } else {
            memset(&e, 0, sizeof e);
        }
        return SIPSTACK_OK;
    }
    if (entry->nat_address[0] == '\0')
        return SIPSTACK_BADARG;
    // Reached only for a new proxy with an address, so a slot is never filled with an empty
    // nat_address. A full table gives SIPSTACK_FAILED and changes nothing.
    for (AccountInfoEntry &e : g_sipstack.account_info) {
        if (e.proxy[0] != '\0')
            continue;
        sip_copy_text(e.proxy, entry->proxy);
        sip_copy_text(e.nat_address, entry->nat_address);
        e.nat_port = entry->nat_port;
        return SIPSTACK_OK;
    }
    return SIPSTACK_FAILED;
}

} // namespace

// Options are written by the SIP abstraction layer's threads and read by the SIP thread: both sides
// hold the stack lock once the stack is started.
int sipstack_set_option(int option, const void *value)
{
    SipStackLockGuard guard;
    // Integer options are tried first. They need a value, while a text option accepts NULL and is
    // emptied by it.
    if (int *slot = int_option(option)) {
        if (!value)
            return SIPSTACK_BADARG;
        *slot = *static_cast<const int *>(value);
        return SIPSTACK_OK;
    }
    SipStackOptions &o = g_sipstack.options;
    switch (option) {
    case SIPSTACK_OPT_RESERVED_TEXT4:
        set_text(o.reserved_text4, value);
        return SIPSTACK_OK;
    case SIPSTACK_OPT_RESERVED_TEXT5:
        set_text(o.reserved_text5, value);
        return SIPSTACK_OK;
    case SIPSTACK_OPT_IPV4_PROBE:
        set_text(o.ipv4_probe, value);
        return SIPSTACK_OK;
    case SIPSTACK_OPT_EVENT_PACKAGE:
        set_text(o.event_package, value);
        return SIPSTACK_OK;
    case SIPSTACK_OPT_IPV6_PROBE:
        set_text(o.ipv6_probe, value);
        return SIPSTACK_OK;
    case SIPSTACK_OPT_DNS_CACHE:
        // The tables can be changed only while the lock exists, that is between sipstack_init and
        // sipstack_quit. The helpers take the lock again, which works because it is a recursive
        // mutex.
        if (!g_sipstack.lock)
            return SIPSTACK_WRONGSTATE;
        // The const is cast away because dns_cache_add may write the resolved address into the
        // caller's entry, so the caller must pass writable storage.
        return dns_cache_add(static_cast<DnsCacheEntry *>(const_cast<void *>(value)));
    case SIPSTACK_OPT_DNS_CACHE_DELETE:
        if (!g_sipstack.lock)
            return SIPSTACK_WRONGSTATE;
        return dns_cache_delete(static_cast<const DnsCacheEntry *>(value));
    case SIPSTACK_OPT_ACCOUNT_INFO:
        if (!g_sipstack.lock)
            return SIPSTACK_WRONGSTATE;
        return account_info_set(static_cast<const AccountInfoEntry *>(value));
    default:
        return SIPSTACK_BADARG;
    }
}

// Reads integer options only: a text, table or unknown option gives SIPSTACK_BADARG and leaves
// *value untouched.
int sipstack_get_int_option(int option, int *value)
{
    SipStackLockGuard guard;
    int *slot = int_option(option);
    if (!slot || !value)
        return SIPSTACK_BADARG;
    *value = *slot;
    return SIPSTACK_OK;
}

int sipstack_keepalive_period(void)
{
    SipStackLockGuard guard;
    return g_sipstack.options.keepalive_period;
}

// The friend record, its policies and its configuration section.
#include "ua_friend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ua_log.h"

namespace {

// Index 3 gives friend_3. The longest int takes 11 characters, so 7 + 11 and the terminator fit
// the callers' 32 bytes.
void section_name(char *buf, size_t size, int index)
{
    snprintf(buf, size, "friend_%i", index);
}

// Two nulls are equal and a null differs from any text; strcasecmp() itself must not be given a
// null.
bool same_text_nocase(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcasecmp(a, b) == 0;
}

} // namespace

extern "C" {

// calloc leaves the address, both subscriptions, the reference key and the remaining flags null or
// false; only values that differ from zero, and the status for clarity, need setting.
UaFriend *ua_friend_new(void)
{
    UaFriend *fr = static_cast<UaFriend *>(calloc(1, sizeof(UaFriend)));
    if (fr == nullptr)
        return nullptr;
    fr->pol = UaSPAccept;
    fr->status = UaStatusOffline;
    fr->subscribe = true;
    return fr;
}

UaFriend *ua_friend_new_with_address(const char *addr)
{
    UaAddress *parsed = addr != nullptr ? ua_address_new(addr) : nullptr;
    if (parsed == nullptr) {
        ua_error("Cannot create friend for address [%s]", addr != nullptr ? addr : "null");
        return nullptr;
    }
    UaFriend *fr = ua_friend_new();
    // ua_friend_set_addr() stores its own copy, so the parsed address is released below whether or
    // not the friend could be allocated.
    if (fr != nullptr)
        ua_friend_set_addr(fr, parsed);
    ua_address_destroy(parsed);
    return fr;
}

int ua_friend_set_addr(UaFriend *fr, const UaAddress *addr)
{
    if (addr == nullptr)
        return -1;
    // The copy is made before the old address is destroyed: a failed clone leaves the friend
    // unchanged, and addr may even be the friend's own uri.
    UaAddress *copy = ua_address_clone(addr);
    if (copy == nullptr)
        return -1;
    ua_address_clean(copy);
    if (fr->uri != nullptr)
        ua_address_destroy(fr->uri);
    fr->uri = copy;
    return 0;
}

// The old key is freed before the new one is copied, so key must not point into the friend's
// current refkey.
void ua_friend_set_ref_key_text(UaFriend *fr, const char *key)
{
    free(fr->refkey);
    fr->refkey = key != nullptr ? strdup(key) : nullptr;
}

// Frees what the friend owns, but not the core in lc, and does not take the friend out of a list;
// the caller has to unlink it.
void ua_friend_destroy(UaFriend *fr)
{
    if (fr == nullptr)
        return;
    if (fr->insub != nullptr)
        sal_op_release(fr->insub);
    if (fr->outsub != nullptr)
        sal_op_release(fr->outsub);
    if (fr->uri != nullptr)
        ua_address_destroy(fr->uri);
    free(fr->info);
    free(fr->refkey);
    free(fr);
}

const char *ua_subscribe_policy_to_string(UaSubscribePolicy pol)
{
    switch (pol) {
    case UaSPWait:
        return "wait";
    case UaSPDeny:
        return "deny";
    case UaSPAccept:
        return "accept";
    }
    ua_warning("Invalid policy enum value.");
    return "wait";
}

UaSubscribePolicy ua_subscribe_policy_from_string(const char *text)
{
    if (text != nullptr) {
        if (strcmp(text, "accept") == 0)
            return UaSPAccept;
        if (strcmp(text, "deny") == 0)
            return UaSPDeny;
        if (strcmp(text, "wait") == 0)
            return UaSPWait;
    }
    ua_warning("Unrecognized subscribe policy: %s", text != nullptr ? text : "(null)");
    return UaSPWait;
}

// Pending (10) has no presence number and is sent as offline, like a value out of range.
SalPresenceStatus ua_online_status_to_presence(int status)
{
    return status >= 1 && status <= 9 ? static_cast<SalPresenceStatus>(status) : SalPresenceOffline;
}

// Not an exact reverse of ua_online_status_to_presence(): UaStatusAltService goes out as 9 and a
// received 9 comes back as UaStatusMoved, 8.
UaOnlineStatus ua_presence_to_online_status(int status)
{
    if (status >= 1 && status <= 7)
        return static_cast<UaOnlineStatus>(status);
    if (status == 8 || status == 9)
        return UaStatusMoved;
    return UaStatusOffline;
}

UaFriend *ua_friend_new_from_config_store(const ConfigStore *config, int index)
{
    char section[32];
    section_name(section, sizeof section, index);
    if (!config_has_section(config, section))
        return nullptr;
    const char *url = config_get_string(config, section, "url", nullptr);
    if (url == nullptr)
        return nullptr;
    UaFriend *fr = ua_friend_new_with_address(url);
    if (fr == nullptr)
        return nullptr;
    const char *pol = config_get_string(config, section, "pol", nullptr);
    // Missing entries count as wait and no subscription, not as the accept and true that
    // ua_friend_new() sets, so both fields are overwritten here in any case.
    fr->pol = pol != nullptr ? ua_subscribe_policy_from_string(pol) : UaSPWait;
    fr->subscribe = config_get_int(config, section, "subscribe", 0) != 0;
    ua_friend_set_ref_key_text(fr, config_get_string(config, section, "refkey", nullptr));
    return fr;
}

// A null friend clears the section, while a friend whose address is missing or cannot be turned
// into text leaves the section as it was, since an entry without url would not load.
void ua_friend_write_to_config_store(ConfigStore *config, const UaFriend *fr, int index)
{
    char section[32];
    section_name(section, sizeof section, index);
    if (fr == nullptr) {
        config_clean_section(config, section);
        return;
    }
    char *url = fr->uri != nullptr ? ua_address_as_string(fr->uri) : nullptr;
    if (url == nullptr)
        return;
    config_set_string(config, section, "url", url);
    free(url);
    config_set_string(config, section, "pol", ua_subscribe_policy_to_string(fr->pol));
    config_set_int(config, section, "subscribe", fr->subscribe ? 1 : 0);
    if (fr->refkey != nullptr)
        config_set_string(config, section, "refkey", fr->refkey);
}

UaFriend *ua_friend_list_find_by_address(const MsList *list, const UaAddress *addr)
{
    for (const MsList *e = list; e != nullptr; e = e->next) {
        UaFriend *fr = static_cast<UaFriend *>(e->data);
        // Friends without an address are passed over, and a null addr matches none of them.
        if (fr->uri != nullptr && addr != nullptr && ua_address_weak_equal(fr->uri, addr))
            return fr;
    }
    return nullptr;
}

UaFriend *ua_friend_list_find_by_outsub(const MsList *list, const SalOp *op)
{
    for (const MsList *e = list; e != nullptr; e = e->next) {
        UaFriend *fr = static_cast<UaFriend *>(e->data);
        // A friend without a subscription of ours has a null outsub; without the test on op, a
        // null op would match the first such friend.
        if (op != nullptr && fr->outsub == op)
            return fr;
    }
    return nullptr;
}

UaFriend *ua_friend_list_find_by_insub(const MsList *list, const SalOp *op)
{
    for (const MsList *e = list; e != nullptr; e = e->next) {
        UaFriend *fr = static_cast<UaFriend *>(e->data);
        // Same guard as for outsub: a null op must not match a friend who has not subscribed to
        // us.
        if (op != nullptr && fr->insub == op)
            return fr;
    }
    return nullptr;
}

UaFriend *ua_friend_list_find_by_text(const MsList *list, const char *addr)
{
    UaAddress *wanted = addr != nullptr ? ua_address_new(addr) : nullptr;
    if (wanted == nullptr)
        return nullptr;
    UaFriend *found = nullptr;
    // The loop stops through found and not by returning, so the parsed address is released in one
    // place below.
    for (const MsList *e = list; e != nullptr && found == nullptr; e = e->next) {
        UaFriend *fr = static_cast<UaFriend *>(e->data);
        if (fr->uri == nullptr)
            continue;
        if (same_text_nocase(ua_address_get_domain(fr->uri), ua_address_get_domain(wanted)) &&
            same_text_nocase(ua_address_get_username(fr->uri), ua_address_get_username(wanted)))
            found = fr;
    }
    ua_address_destroy(wanted);
    return found;
}

} // extern "C"

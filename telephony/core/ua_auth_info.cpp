/*
 * Keeps the SIP core's credentials, finds the ones that fit a challenge and stores them in
 * numbered configuration sections. Each info owns its texts, and an absent text is null, which
 * matching and writing both rely on. A list owns its infos as well: adding stores a clone, and
 * replacing or freeing destroys them. The search by realm and user name serves both the choice of
 * credentials and the replacement on adding, so a change to its rules affects both. For use by the
 * SAL an info is copied into a separate object.
 */
#include "ua_auth_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ua_log.h"

namespace {

char *copy_non_empty(const char *text)
{
    return text != nullptr && text[0] != '\0' ? strdup(text) : nullptr;
}

// The copy is made before the old text is freed, so value may point into the field that is being
// replaced.
void replace(char **field, const char *value)
{
    char *copy = copy_non_empty(value);
    free(*field);
    *field = copy;
}

// Unlike copy_non_empty, this keeps an empty text as an empty text.
char *copy_text(const char *text)
{
    return text != nullptr ? strdup(text) : nullptr;
}

// Two absent user names count as equal, so a search with a null name finds the infos without one.
bool texts_equal(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcmp(a, b) == 0;
}

// The realm without surrounding double quotes, at most 127 characters.
void unquote_realm(const char *realm, char out[128])
{
    // Only a leading quote starts the stripping: "example.org" in quotes loses the first one here
    // and is cut at the next one below, while an unquoted realm stays as it is.
    snprintf(out, 128, "%s", realm[0] == '"' ? realm + 1 : realm);
    if (realm[0] == '"') {
        char *quote = strchr(out, '"');
        if (quote != nullptr)
            *quote = '\0';
    }
}

// Index 3 gives "auth_info_3"; the callers' 32 bytes are enough for any int.
void section_name(char *out, size_t size, int index)
{
    snprintf(out, size, "auth_info_%i", index);
}

} // namespace

extern "C" {

// The zeroed memory supplies the initial count, time and works flag. The texts are copied, so the
// caller keeps its own.
UaAuthInfo *ua_auth_info_new(const char *username, const char *userid, const char *passwd, const char *ha1,
                             const char *realm)
{
    UaAuthInfo *info = static_cast<UaAuthInfo *>(calloc(1, sizeof(UaAuthInfo)));
    info->username = copy_non_empty(username);
    info->userid = copy_non_empty(userid);
    info->passwd = copy_non_empty(passwd);
    info->ha1 = copy_non_empty(ha1);
    info->realm = copy_non_empty(realm);
    return info;
}

UaAuthInfo *ua_auth_info_clone(const UaAuthInfo *info)
{
    // ua_auth_info_new copies the texts only, so the usage fields have to be carried over one by
    // one. A new field needs a line here too.
    UaAuthInfo *copy = ua_auth_info_new(info->username, info->userid, info->passwd, info->ha1, info->realm);
    copy->usecount = info->usecount;
    copy->last_use_time = info->last_use_time;
    copy->works = info->works;
    return copy;
}

void ua_auth_info_destroy(UaAuthInfo *info)
{
    if (info == nullptr)
        return;
    free(info->username);
    free(info->realm);
    free(info->userid);
    free(info->passwd);
    free(info->ha1);
    free(info);
}

void ua_auth_info_set_username(UaAuthInfo *info, const char *username)
{
    replace(&info->username, username);
}

void ua_auth_info_set_userid(UaAuthInfo *info, const char *userid)
{
    replace(&info->userid, userid);
}

void ua_auth_info_set_passwd(UaAuthInfo *info, const char *passwd)
{
    replace(&info->passwd, passwd);
}

void ua_auth_info_set_ha1(UaAuthInfo *info, const char *ha1)
{
    replace(&info->ha1, ha1);
}

void ua_auth_info_set_realm(UaAuthInfo *info, const char *realm)
{
    replace(&info->realm, realm);
}

int ua_auth_info_realm_equal(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    // Identical realms are settled here; the buffers are needed only when quoting may be the
    // difference.
    if (strcmp(a, b) == 0)
        return 1;
    char ua[128], ub[128];
    unquote_realm(a, ua);
    unquote_realm(b, ub);
    return strcmp(ua, ub) == 0;
}

// Take a list with john for realm "a" and then john without a realm: a challenge from "a" gives
// the first, one from "b" gives the second as fallback. If the second had realm "c" instead, "b"
// would give null.
UaAuthInfo *ua_auth_info_list_find(const MsList *list, const char *realm, const char *username)
{
    if (realm != nullptr) {
        UaAuthInfo *match = nullptr;
        UaAuthInfo *fallback = nullptr;
        for (const MsList *it = list; it != nullptr; it = it->next) {
            UaAuthInfo *info = static_cast<UaAuthInfo *>(it->data);
            if (!texts_equal(info->username, username))
                continue;
            if (info->realm != nullptr) {
                // The loop does not stop at a match, so a later info overrides an earlier one.
                if (ua_auth_info_realm_equal(info->realm, realm))
                    match = info;
            } else {
                fallback = info;
            }
        }
        return match != nullptr ? match : fallback;
    }
    UaAuthInfo *found = nullptr;
    for (const MsList *it = list; it != nullptr; it = it->next) {
        UaAuthInfo *info = static_cast<UaAuthInfo *>(it->data);
        if (!texts_equal(info->username, username))
            continue;
        // Without a realm nothing decides between two infos of the same user, so the search gives
        // up instead of picking one.
        if (found != nullptr) {
            ua_warning("There are several auth info for username '%s'", username != nullptr ? username : "");
            return nullptr;
        }
        found = info;
    }
    return found;
}

// The caller must go on with the returned list, as removing or appending can change its head.
MsList *ua_auth_info_list_add(MsList *list, const UaAuthInfo *info)
{
    UaAuthInfo *old = ua_auth_info_list_find(list, info->realm, info->username);
    if (old != nullptr) {
        // Taken out of the list before it is destroyed, so the list does not keep a pointer to
        // freed memory.
        list = ms_list_remove(list, old);
        ua_auth_info_destroy(old);
    }
    // The list owns this clone, usage fields included; the caller still owns info.
    return ms_list_append(list, ua_auth_info_clone(info));
}

MsList *ua_auth_info_list_free(MsList *list)
{
    for (MsList *it = list; it != nullptr; it = it->next)
        ua_auth_info_destroy(static_cast<UaAuthInfo *>(it->data));
    return ms_list_free(list);
}

// The result has its own copies, so it does not depend on how long info lives. The caller receives
// ownership.
SalAuthInfo *ua_auth_info_to_sal(const UaAuthInfo *info)
{
    SalAuthInfo *sal = sal_auth_info_new();
    sal->username = copy_text(info->username);
    sal->userid = copy_text(info->userid);
    sal->password = copy_text(info->passwd);
    sal->realm = copy_text(info->realm);
    return sal;
}

UaAuthInfo *ua_auth_info_read_config(const ConfigStore *store, int index)
{
    char section[32];
    section_name(section, sizeof section, index);
    // Null tells a caller that counts up from 0 where the stored list ends.
    if (!config_has_section(store, section))
        return nullptr;
    // The null default makes a missing key an absent field. The usage fields are not stored and
    // start at zero again.
    return ua_auth_info_new(config_get_string(store, section, "username", nullptr),
                            config_get_string(store, section, "userid", nullptr),
                            config_get_string(store, section, "passwd", nullptr),
                            config_get_string(store, section, "ha1", nullptr),
                            config_get_string(store, section, "realm", nullptr));
}

void ua_auth_info_write_config(ConfigStore *store, const UaAuthInfo *info, int index)
{
    char section[32];
    section_name(section, sizeof section, index);
    // Clearing first also removes keys whose field has since become null, as only present fields
    // are written below.
    config_clean_section(store, section);
    if (info == nullptr)
        return;
    // the password is never written
    if (info->username != nullptr)
        config_set_string(store, section, "username", info->username);
    if (info->userid != nullptr)
        config_set_string(store, section, "userid", info->userid);
    if (info->ha1 != nullptr)
        config_set_string(store, section, "ha1", info->ha1);
    if (info->realm != nullptr)
        config_set_string(store, section, "realm", info->realm);
}

void ua_auth_info_write_all(ConfigStore *store, const MsList *list)
{
    int index = 0;
    for (const MsList *it = list; it != nullptr; it = it->next, ++index)
        ua_auth_info_write_config(store, static_cast<const UaAuthInfo *>(it->data), index);
    // index now equals the length of the list: three infos fill sections 0 to 2 and section 3 is
    // removed, which ends the sequence for a reader. An empty list removes section 0.
    ua_auth_info_write_config(store, nullptr, index);
}

} // extern "C"

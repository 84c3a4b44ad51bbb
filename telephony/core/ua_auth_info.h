// UaAuthInfo: credentials of the SIP core for one realm and user, with the rules that match them to a
// server's challenge and the "auth_info_%i" sections of the configuration store (without the password).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stdint.h>

#include "config_store.h"
#include "ms_list.h"
#include "sal_auth_info.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UaAuthInfo
{
    char *username;
    char *realm;
    char *userid;
    char *passwd;
    char *ha1;
    int usecount;          // uses by every operation; the three tries are counted per operation (SalOp)
    int64_t last_use_time; // seconds
    unsigned char works;   // set once the server accepted these credentials
} UaAuthInfo;

// Empty texts are stored as null; use count 0; not working.
UaAuthInfo *ua_auth_info_new(const char *username, const char *userid, const char *passwd, const char *ha1,
                             const char *realm);
UaAuthInfo *ua_auth_info_clone(const UaAuthInfo *info);
void ua_auth_info_destroy(UaAuthInfo *info);
// Each replaces the text (null or empty clears it).
void ua_auth_info_set_username(UaAuthInfo *info, const char *username);
void ua_auth_info_set_userid(UaAuthInfo *info, const char *userid);
void ua_auth_info_set_passwd(UaAuthInfo *info, const char *passwd);
void ua_auth_info_set_ha1(UaAuthInfo *info, const char *ha1);
void ua_auth_info_set_realm(UaAuthInfo *info, const char *realm);

// Realms match when both are null, equal, or equal once surrounding double quotes are removed.
int ua_auth_info_realm_equal(const char *a, const char *b);

// The credentials for a challenge over a list of UaAuthInfo, in order: with a realm, the last info whose
// realm and user name match, else the last one without realm with that user name; without a realm, the
// one info with that user name (null, with a warning, when there are several).
UaAuthInfo *ua_auth_info_list_find(const MsList *list, const char *realm, const char *username);
// Replaces the info of the same realm and user name (destroyed) by a copy of `info` at the end of the list;
// gives the list.
MsList *ua_auth_info_list_add(MsList *list, const UaAuthInfo *info);
// Destroys every info and the list; gives null.
MsList *ua_auth_info_list_free(MsList *list);

// Fills the SAL's credentials (copies of user name, user id, password and realm).
SalAuthInfo *ua_auth_info_to_sal(const UaAuthInfo *info);

// The "auth_info_<index>" section, or null when it does not exist.
UaAuthInfo *ua_auth_info_read_config(const ConfigStore *store, int index);
// Removes the section, then writes the present fields of the info (none when null); never the password.
void ua_auth_info_write_config(ConfigStore *store, const UaAuthInfo *info, int index);
// Writes the list as sections 0, 1, ... and removes the section after the last.
void ua_auth_info_write_all(ConfigStore *store, const MsList *list);

#ifdef __cplusplus
}
#endif

// UaAddress: the SIP core's name for the SAL's parsed SIP address. Texts from the as_string functions are
// freed with free().
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "sal_address.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef SalAddress UaAddress;

// Parses; null (with "Cannot create UaAddress, bad uri [%s]" logged) when the text is no SIP address.
UaAddress *ua_address_new(const char *text);
UaAddress *ua_address_clone(const UaAddress *address);
void ua_address_destroy(UaAddress *address);

// The whole address with the display name quoted, and the URI alone.
char *ua_address_as_string(const UaAddress *address);
char *ua_address_as_string_uri_only(const UaAddress *address);
// Drops the header and URI parameters (such as tags).
void ua_address_clean(UaAddress *address);

// Null when absent or empty.
const char *ua_address_get_username(const UaAddress *address);
const char *ua_address_get_domain(const UaAddress *address);
const char *ua_address_get_display_name(const UaAddress *address);
// 5060 when the address has no port.
int ua_address_get_port_int(const UaAddress *address);

void ua_address_set_username(UaAddress *address, const char *username);
void ua_address_set_domain(UaAddress *address, const char *domain);
// Null clears the display name.
void ua_address_set_display_name(UaAddress *address, const char *name);
void ua_address_set_port_int(UaAddress *address, int port);

// True when user names (both null counts as equal), domains and port numbers are equal.
int ua_address_weak_equal(const UaAddress *a, const UaAddress *b);

#ifdef __cplusplus
}
#endif

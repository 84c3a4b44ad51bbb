// SalAddress: a parsed SIP address (display name, URI with scheme, user, password, host, port and URI
// parameters, header parameters), held in libosip2's From-header structure. Texts given out are the
// address's own (valid until it changes) unless stated; texts made for the caller are freed with free().
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "sal_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SalAddress SalAddress;

// Skips leading spaces and parses; null on a parse error. Double quotes around the display name are removed.
SalAddress *sal_address_new(const char *text);
SalAddress *sal_address_clone(const SalAddress *address);
void sal_address_destroy(SalAddress *address);

// Each null when absent or empty.
const char *sal_address_get_display_name(const SalAddress *address);
const char *sal_address_get_username(const SalAddress *address);
const char *sal_address_get_domain(const SalAddress *address);
const char *sal_address_get_port(const SalAddress *address);
// 5060 when the address has no port.
int sal_address_get_port_int(const SalAddress *address);
// The URI parameter "transport"; UDP when absent.
SalTransport sal_address_get_transport(const SalAddress *address);

// Null or empty clears the display name.
void sal_address_set_display_name(SalAddress *address, const char *name);
// Null clears; otherwise each replaces the part.
void sal_address_set_username(SalAddress *address, const char *username);
void sal_address_set_domain(SalAddress *address, const char *host);
void sal_address_set_port(SalAddress *address, const char *port);
// 5060 removes the port; any other value is written "%i".
void sal_address_set_port_int(SalAddress *address, int port);
void sal_address_set_transport(SalAddress *address, SalTransport transport);
// Replaces the value of an existing URI parameter, else adds the parameter; the value may be null.
void sal_address_set_param(SalAddress *address, const char *name, const char *value);
// Removes every header parameter (such as the tag) and every URI parameter.
void sal_address_clean(SalAddress *address);

// The whole address; a display name is printed inside double quotes. Null when it cannot be printed.
char *sal_address_as_string(const SalAddress *address);
// The URI alone.
char *sal_address_as_string_uri_only(const SalAddress *address);

#ifdef __cplusplus
}
#endif

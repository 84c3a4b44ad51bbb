/*
 * Gives the SIP core its own set of address calls on top of the SAL's. UaAddress is only another
 * name for SalAddress, so nothing is converted and each call goes straight to its sal_address
 * counterpart. Two functions add something: parsing logs a text that is refused, and the weak
 * comparison is built here from the getters.
 */
#include "ua_address.h"

#include <cstring>

#include "ua_log.h"

namespace {

// Null equals only null, not an empty text; otherwise the comparison is exact, including case.
bool texts_equal(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcmp(a, b) == 0;
}

} // namespace

extern "C" {

UaAddress *ua_address_new(const char *text)
{
    UaAddress *address = sal_address_new(text);
    if (address == nullptr)
        ua_error("Cannot create UaAddress, bad uri [%s]", text != nullptr ? text : "(null)");
    return address;
}

UaAddress *ua_address_clone(const UaAddress *address)
{
    return sal_address_clone(address);
}

void ua_address_destroy(UaAddress *address)
{
    sal_address_destroy(address);
}

char *ua_address_as_string(const UaAddress *address)
{
    return sal_address_as_string(address);
}

char *ua_address_as_string_uri_only(const UaAddress *address)
{
    return sal_address_as_string_uri_only(address);
}

void ua_address_clean(UaAddress *address)
{
    sal_address_clean(address);
}

const char *ua_address_get_username(const UaAddress *address)
{
    return sal_address_get_username(address);
}

const char *ua_address_get_domain(const UaAddress *address)
{
    return sal_address_get_domain(address);
}

const char *ua_address_get_display_name(const UaAddress *address)
{
    return sal_address_get_display_name(address);
}

int ua_address_get_port_int(const UaAddress *address)
{
    return sal_address_get_port_int(address);
}

void ua_address_set_username(UaAddress *address, const char *username)
{
    sal_address_set_username(address, username);
}

void ua_address_set_domain(UaAddress *address, const char *domain)
{
    sal_address_set_domain(address, domain);
}

void ua_address_set_display_name(UaAddress *address, const char *name)
{
    sal_address_set_display_name(address, name);
}

void ua_address_set_port_int(UaAddress *address, int port)
{
    sal_address_set_port_int(address, port);
}

int ua_address_weak_equal(const UaAddress *a, const UaAddress *b)
{
    return texts_equal(ua_address_get_username(a), ua_address_get_username(b)) &&
           texts_equal(ua_address_get_domain(a), ua_address_get_domain(b)) &&
           ua_address_get_port_int(a) == ua_address_get_port_int(b);
}

} // extern "C"

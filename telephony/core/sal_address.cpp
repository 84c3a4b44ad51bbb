/*
 * Builds, reads, edits and prints SIP addresses. The opaque SalAddress is a libosip2 From header
 * seen through a cast, so the handle is the header itself and no wrapper exists. Parsing and
 * cloning allocate a header that sal_address_destroy frees; the getters lend pointers into it,
 * which die when a setter replaces that part. Texts stored in the header come from osip's
 * allocator, while printed texts leave as malloc memory. The display name is kept without its
 * outer quotes after parsing, and printing puts them back on a temporary copy.
 */
#include "sal_address.h"

#include <sys/time.h>
#include <time.h>

#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::once_flag g_parser_once;

void ensure_parser()
{
    // libosip2's parser tables are global, so parser_init runs once; a thread arriving meanwhile
    // waits until the tables are ready.
    std::call_once(g_parser_once, [] { parser_init(); });
}

osip_from_t *from(SalAddress *address)
{
    return reinterpret_cast<osip_from_t *>(address);
}

const osip_from_t *from(const SalAddress *address)
{
    return reinterpret_cast<const osip_from_t *>(address);
}

SalAddress *sal(osip_from_t *header)
{
    return reinterpret_cast<SalAddress *>(header);
}

const char *non_empty(const char *text)
{
    return text != nullptr && text[0] != '\0' ? text : nullptr;
}

// Replaces an osip-owned text by a copy of `value` (null clears it).
void replace_text(char **field, const char *value)
{
    // Copying before freeing lets `value` point into the field itself, as when a getter's result
    // goes back to its setter.
    char *copy = value != nullptr ? osip_strdup(value) : nullptr;
    osip_free(*field);
    *field = copy;
}

// A malloc'ed copy of an osip-allocated text, which is freed.
char *own_text(char *osip_text)
{
    // osip's allocator can be replaced, so its memory must not reach a caller who uses free().
    if (osip_text == nullptr)
        return nullptr;
    char *copy = strdup(osip_text);
    osip_free(osip_text);
    return copy;
}

osip_uri_t *uri_of(SalAddress *address)
{
    osip_from_t *header = from(address);
    if (header->url == nullptr)
        osip_uri_init(&header->url);
    return header->url;
}

void remove_quotes(osip_from_t *header)
{
    char *name = header->displayname;
    if (name == nullptr)
        return;
    const size_t len = strlen(name);
    // The length test keeps a lone quote from counting as both ends. For Bob in quotes, len is 5:
    // three characters move down one place and the terminator goes to index 3.
    if (len >= 2 && name[0] == '"' && name[len - 1] == '"') {
        memmove(name, name + 1, len - 2);
        name[len - 2] = '\0';
    }
}

} // namespace

extern "C" {

SalAddress *sal_address_new(const char *text)
{
    if (text == nullptr)
        return nullptr;
    ensure_parser();
    while (*text == ' ')
        ++text;
    osip_from_t *header = nullptr;
    if (osip_from_init(&header) != 0)
        return nullptr;
    // A parsed header without a URI is refused too, so an address made here starts out with one.
    if (osip_from_parse(header, text) != 0 || header->url == nullptr) {
        osip_from_free(header);
        return nullptr;
    }
    remove_quotes(header);
    return sal(header);
}

SalAddress *sal_address_clone(const SalAddress *address)
{
    osip_from_t *copy = nullptr;
    if (address == nullptr || osip_from_clone(from(address), &copy) != 0)
        return nullptr;
    return sal(copy);
}

void sal_address_destroy(SalAddress *address)
{
    if (address != nullptr)
        osip_from_free(from(address));
}

const char *sal_address_get_display_name(const SalAddress *address)
{
    return non_empty(from(address)->displayname);
}

const char *sal_address_get_username(const SalAddress *address)
{
    const osip_uri_t *uri = from(address)->url;
    return uri != nullptr ? non_empty(uri->username) : nullptr;
}

const char *sal_address_get_domain(const SalAddress *address)
{
    const osip_uri_t *uri = from(address)->url;
    return uri != nullptr ? non_empty(uri->host) : nullptr;
}

const char *sal_address_get_port(const SalAddress *address)
{
    const osip_uri_t *uri = from(address)->url;
    return uri != nullptr ? non_empty(uri->port) : nullptr;
}

int sal_address_get_port_int(const SalAddress *address)
{
    const char *port = sal_address_get_port(address);
    // A missing or empty port gives SIP's default; a text without leading digits gives 0 from
    // atoi.
    return port != nullptr ? atoi(port) : 5060;
}

SalTransport sal_address_get_transport(const SalAddress *address)
{
    osip_uri_t *uri = from(address)->url;
    osip_uri_param_t *param = nullptr;
    // A parameter written without a value has a null gvalue and counts as absent.
    if (uri != nullptr && osip_uri_uparam_get_byname(uri, const_cast<char *>("transport"), &param) == 0 &&
        param != nullptr && param->gvalue != nullptr)
        return sal_transport_parse(param->gvalue);
    return SAL_TRANSPORT_UDP;
}

void sal_address_set_display_name(SalAddress *address, const char *name)
{
    // An empty name is stored as null; otherwise printing would emit an empty pair of quotes.
    replace_text(&from(address)->displayname, non_empty(name));
}

void sal_address_set_username(SalAddress *address, const char *username)
{
    replace_text(&uri_of(address)->username, username);
}

void sal_address_set_domain(SalAddress *address, const char *host)
{
    replace_text(&uri_of(address)->host, host);
}

void sal_address_set_port(SalAddress *address, const char *port)
{
    replace_text(&uri_of(address)->port, port);
}

void sal_address_set_port_int(SalAddress *address, int port)
{
    // Leaving the default out loses nothing for readers: sal_address_get_port_int gives 5060 for
    // an absent port.
    if (port == 5060) {
        sal_address_set_port(address, nullptr);
        return;
    }
    char text[16];
    snprintf(text, sizeof text, "%i", port);
    sal_address_set_port(address, text);
}

void sal_address_set_param(SalAddress *address, const char *name, const char *value)
{
    osip_uri_t *uri = uri_of(address);
    osip_uri_param_t *param = nullptr;
    if (osip_uri_uparam_get_byname(uri, const_cast<char *>(name), &param) == 0 && param != nullptr) {
        replace_text(&param->gvalue, value);
        return;
    }
    // The list takes ownership of both texts and frees them with osip's allocator, hence the
    // copies.
    osip_uri_uparam_add(uri, osip_strdup(name), value != nullptr ? osip_strdup(value) : nullptr);
}

void sal_address_set_transport(SalAddress *address, SalTransport transport)
{
    const char *name = sal_transport_to_string(transport);
    if (name != nullptr)
        sal_address_set_param(address, "transport", name);
}

void sal_address_clean(SalAddress *address)
{
    osip_from_t *header = from(address);
    osip_generic_param_freelist(&header->gen_params);
    if (header->url != nullptr)
        osip_uri_param_freelist(&header->url->url_params);
}

char *sal_address_as_string(const SalAddress *address)
{
    const osip_from_t *header = from(address);
    const char *name = header->displayname;
    char *text = nullptr;
    // A name that already starts with a quote is printed as it stands by the other branch.
    if (name != nullptr && name[0] != '"') {
        // print a quoted copy, leaving the address as it is
        osip_from_t *copy = nullptr;
        if (osip_from_clone(header, &copy) != 0)
            return nullptr;
        // Two quotes and the terminator: Bob needs 3 + 3 = 6 bytes.
        const size_t len = strlen(name) + 3;
        char *quoted = static_cast<char *>(osip_malloc(len));
        snprintf(quoted, len, "\"%s\"", name);
        osip_free(copy->displayname);
        copy->displayname = quoted;
        if (osip_from_to_str(copy, &text) != 0)
            text = nullptr;
        osip_from_free(copy);
    } else if (osip_from_to_str(header, &text) != 0) {
        text = nullptr;
    }
    return own_text(text);
}

char *sal_address_as_string_uri_only(const SalAddress *address)
{
    const osip_uri_t *uri = from(address)->url;
    char *text = nullptr;
    if (uri == nullptr || osip_uri_to_str(uri, &text) != 0)
        return nullptr;
    return own_text(text);
}

} // extern "C"

// SRV and NAPTR hooks of a build that performs no SRV or NAPTR look-ups: the target is decided as a
// resolver would need it, and the record always stays empty.
#include <arpa/inet.h>
#include <string.h>
#include <strings.h>

#include "sipstack/sip_stack.h"
#include "sipstack_net.h"

namespace {

bool is_numeric_host(const char *host)
{
    // A host name cannot contain a colon, so one is enough to tell an IPv6 address.
    if (strchr(host, ':'))
        return true;
    struct in_addr a;
    return inet_pton(AF_INET, host, &a) == 1;
}

// The text belongs to the Via. A parameter without a value gives nullptr, so the caller falls
// through to its next choice.
const char *via_param(osip_via_t *via, const char *name)
{
    osip_generic_param_t *p = nullptr;
    if (osip_via_param_get_byname(via, const_cast<char *>(name), &p) >= 0 && p && p->gvalue)
        return p->gvalue;
    return nullptr;
}

} // namespace

int srv_lookup(osip_message_t *msg, osip_srv_record_t *record)
{
    if (record)
        memset(record, 0, sizeof *record);
    osip_via_t *via = nullptr;
    if (!msg || osip_message_get_via(msg, 0, &via) < 0 || !via)
        return SIPSTACK_BADARG;

    const char *host = nullptr;
    bool port_given = false;
    if (MSG_IS_RESPONSE(msg)) {
        host = via_param(via, "maddr");
        if (!host)
            host = via_param(via, "received");
        if (!host)
            host = via->host;
        osip_generic_param_t *rport = nullptr;
        // The mere presence of rport counts as a given port, even without a value.
        port_given = (osip_via_param_get_byname(via, const_cast<char *>("rport"), &rport) >= 0 && rport) ||
                     (via->port && via->port[0]);
    } else {
        if (!msg->sip_method)
            return SIPSTACK_BADARG;
        osip_route_t *route = nullptr;
        osip_uri_param_t *lr = nullptr;
        osip_uri_t *uri = msg->req_uri;
        // The first Route replaces the request URI only when it carries lr (loose routing).
        if (osip_message_get_route(msg, 0, &route) >= 0 && route && route->url &&
            osip_uri_uparam_get_byname(route->url, const_cast<char *>("lr"), &lr) >= 0 && lr)
            uri = route->url;
        if (uri) {
            osip_uri_param_t *maddr = nullptr;
            // maddr is honoured on the request URI alone; a Route is reached by its own host.
            if (uri == msg->req_uri &&
                osip_uri_uparam_get_byname(uri, const_cast<char *>("maddr"), &maddr) >= 0 && maddr &&
                maddr->gvalue)
                host = maddr->gvalue;
            else
                host = uri->host;
            port_given = uri->port && uri->port[0];
        }
    }
    if (!host || !host[0])
        return SIPSTACK_UNRESOLVED;
    if (is_numeric_host(host) || port_given)
        return SIPSTACK_FAILED;

    bool no_tag = sip_header_tag(msg->to) == nullptr;
    bool is_register = MSG_IS_REQUEST(msg) && MSG_IS_REGISTER(msg) && no_tag;
    naptr_release(naptr_query(host, "sip", via->protocol, is_register ? 1 : 0));
    return SIPSTACK_OK;
}

osip_naptr_t *naptr_query(const char *, const char *, const char *, int)
{
    return nullptr;
}

int naptr_process(osip_naptr_t *, int)
{
    return SIPSTACK_FAILED;
}

void naptr_release(osip_naptr_t *) {}

int srv_rotate(osip_srv_record_t *record)
{
    if (!record)
        return SIPSTACK_FAILED;
    int count = 0;
    // Entries are filled from the front, so the first empty name ends the count.
    while (count < 10 && record->srventry[count].srv[0] != '\0')
        count++;
    if (count == 0)
        return SIPSTACK_FAILED;
    // With three entries, index 2 becomes 3 and wraps to 0, and the result is 2, the number of
    // other entries. A single entry stays at index 0 and gives 0.
    record->index++;
    if (record->index >= count)
        record->index = 0;
    return count - 1;
}

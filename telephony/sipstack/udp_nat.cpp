// What the UDP transport does for NAT: the account number of the keep-alive, the Contact rewrite before
// each send and the port learnt from responses' Via.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "sipstack.h"
#include "sipstack_text.h"
#include "udp_transport_state.h"

namespace {

// Rewrites the Contact of outgoing messages to the address and port under which the far side sees
// this host. learn_port_from_via takes these from a response's Via, keeping the port in the UDP
// state and the address in the account table, so they affect only messages sent afterwards.
// update_local_target applies them before a send, and only while a masquerade address is set. The
// account number for keep-alives is read separately from the user part of an address of record.
void replace_text(char **slot, const char *value)
{
    osip_free(*slot);
    *slot = osip_strdup(value);
}

// The first entry matches whose proxy contains the key or is contained in it, so "sip.example.org"
// finds an entry for "example.org" and the reverse.
const AccountInfoEntry *account_info_for(const char *key_host)
{
    if (!key_host)
        return nullptr;
    for (const AccountInfoEntry &e : g_sipstack.account_info) {
        // An empty proxy would match every host, because strstr finds an empty string anywhere.
        if (e.proxy[0] == '\0' || e.nat_address[0] == '\0')
            continue;
        if (strstr(e.proxy, key_host) || strstr(key_host, e.proxy))
            return &e;
    }
    return nullptr;
}

// The result points into the Via and lasts only as long as the message. A parameter without a
// value, such as a bare rport, counts as absent.
const char *via_param_value(osip_via_t *via, const char *name)
{
    osip_generic_param_t *p = nullptr;
    if (osip_via_param_get_byname(via, const_cast<char *>(name), &p) >= 0 && p && p->gvalue && p->gvalue[0])
        return p->gvalue;
    return nullptr;
}

} // namespace

int64_t account_number_from_aor(const char *aor)
{
    if (!aor)
        return 0;
    osip_from_t *from = nullptr;
    if (osip_from_init(&from) != 0)
        return 0;
    int64_t account = 0;
    // "sip:12345@host" gives 12345; a user part that doesn't start with a number gives 0.
    if (osip_from_parse(from, aor) == 0 && from->url && from->url->username)
        account = strtoll(from->url->username, nullptr, 10);
    osip_from_free(from);
    return account;
}

int update_local_target(osip_message_t *msg)
{
    if (!msg)
        return 0;
    UdpTransportState &udp = udp_state();
    const char *key_host = nullptr;
    // On a message being sent, the local side is in From for a request and in To for a response.
    if (MSG_IS_REQUEST(msg))
        key_host = msg->from && msg->from->url ? msg->from->url->host : nullptr;
    else
        key_host = msg->to && msg->to->url ? msg->to->url->host : nullptr;
    const AccountInfoEntry *info = account_info_for(key_host);
    if (udp.contact.masquerade[0] == '\0')
        return 0;

    osip_contact_t *contact = nullptr;
    for (int i = 0; osip_message_get_contact(msg, i, &contact) >= 0; i++) {
        if (!contact || !contact->url || !contact->url->host)
            continue;
        osip_uri_t *uri = contact->url;
        bool has_port = uri->port && uri->port[0];
        if (info) {
            char nat_port[16];
            snprintf(nat_port, sizeof nat_port, "%d", info->nat_port);
            // A missing port counts as 5060. With nat_port 5060 such a Contact stays as it is;
            // with 40000 it gets ":40000".
            if ((!has_port && info->nat_port != 5060) || (has_port && atoi(uri->port) != info->nat_port)) {
                replace_text(&uri->port, nat_port);
                if (!uri->port)
                    return SIPSTACK_NOMEM;
            }
            replace_text(&uri->host, info->nat_address);
        } else if (udp.contact.contact_port[0]) {
            if ((!has_port && strcasecmp(udp.contact.contact_port, "5060") != 0) ||
                (has_port && strcmp(uri->port, udp.contact.contact_port) != 0)) {
                replace_text(&uri->port, udp.contact.contact_port);
                if (!uri->port)
                    return SIPSTACK_NOMEM;
            }
        }
    }
    return 0;
}

void learn_port_from_via(osip_message_t *response)
{
    if (!response || g_sipstack.options.learn_port <= 0)
        return;
    osip_via_t *via = nullptr;
    if (osip_message_get_via(response, 0, &via) < 0 || !via || !via->protocol)
        return;
    if (strcasecmp(via->protocol, "udp") != 0 && strcasecmp(via->protocol, "dtls-udp") != 0)
        return;
    UdpTransportState &udp = udp_state();
    // Stored first because nat_port below is read from this text: rport=40000 yields nat_port
    // 40000. Without an rport the port known so far is used.
    if (const char *rport = via_param_value(via, "rport"))
        sip_copy_text(udp.contact.contact_port, rport);
    const char *received = via_param_value(via, "received");
    if (received && response->from && response->from->url && response->from->url->host) {
        AccountInfoEntry entry;
        memset(&entry, 0, sizeof entry);
        sip_copy_text(entry.proxy, response->from->url->host);
        sip_copy_text(entry.nat_address, received);
        entry.nat_port = atoi(udp.contact.contact_port);
        sipstack_set_option(SIPSTACK_OPT_ACCOUNT_INFO, &entry);
    }
}

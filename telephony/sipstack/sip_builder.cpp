// Requests outside and inside dialogs, CANCEL, and the Via and Contact headers of the stack.
#include "sip_builder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "sip_osip_util.h"
#include "sipstack_net.h"
#include "sipstack_text.h"

namespace {

// Owns a message while it is being built, so each early return of a builder frees the half-made
// message without code of its own. Only done() lets the message out.
struct MessageOut
{
    osip_message_t *msg = nullptr;
    ~MessageOut()
    {
        if (msg)
            osip_message_free(msg);
    }
    // Clears the pointer after handing it over, or the destructor would free the message the
    // caller now holds. It returns 0 so that a builder can end with it.
    int done(osip_message_t **out)
    {
        *out = msg;
        msg = nullptr;
        return 0;
    }
};

// An empty transport name counts as UDP, both in the Via text and in the test that decides whether
// a Contact needs a transport parameter.
const char *transport_text()
{
    return g_sipstack.transport_name[0] ? g_sipstack.transport_name : "UDP";
}

const char *brand()
{
    return g_sipstack.brand_tag ? g_sipstack.brand_tag : "unknow";
}

// Moves the URI headers of the To URI into the message.
int move_uri_headers(osip_message_t *msg, osip_uri_t *uri)
{
    if (!uri)
        return 0;
    // The loop always takes entry 0 and removes it, so the URI ends up without headers. That
    // matters because the request URI may be cloned from it afterwards. For example,
    // "sip:bob@host?Subject=a%20b" leaves "sip:bob@host" and a Subject header "a b".
    while (!osip_list_eol(&uri->url_headers, 0)) {
        auto *h = static_cast<osip_uri_header_t *>(osip_list_get(&uri->url_headers, 0));
        osip_list_remove(&uri->url_headers, 0);
        int rc = 0;
        const char *name = h->gname ? h->gname : "";
        const char *value = h->gvalue ? h->gvalue : "";
        // URI headers arrive escaped (%3C and the like).
        char *plain = osip_strdup(value);
        if (plain)
            __osip_uri_unescape(plain);
        // If the copy could not be allocated, the escaped text is used as it came.
        const char *v = plain ? plain : value;
        // These headers identify or route the request itself, so a URI supplied from outside must
        // not add a second one or replace them.
        if (strcasecmp(name, "from") == 0 || strcasecmp(name, "to") == 0 ||
            strcasecmp(name, "call-id") == 0 || strcasecmp(name, "cseq") == 0 ||
            strcasecmp(name, "via") == 0 || strcasecmp(name, "contact") == 0) {
            // dropped
        } else if (strcasecmp(name, "route") == 0) {
            rc = osip_message_set_route(msg, v);
        } else if (strcasecmp(name, "content-type") == 0) {
            rc = osip_message_set_content_type(msg, v);
        } else if (name[0]) {
            rc = osip_message_set_header(msg, name, v);
        }
        // Freed only now because v may point into it, and before the test of rc so that the error
        // return leaks neither the copy nor the list entry.
        osip_free(plain);
        osip_uri_header_free(h);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Removes the first method parameter that has a value, so "sip:bob@host;method=INVITE" becomes
// "sip:bob@host". One without a value is passed over.
void remove_method_param(osip_uri_t *uri)
{
    if (!uri)
        return;
    int pos = 0;
    while (!osip_list_eol(&uri->url_params, pos)) {
        auto *p = static_cast<osip_uri_param_t *>(osip_list_get(&uri->url_params, pos));
        if (p->gname && strcasecmp(p->gname, "method") == 0 && p->gvalue) {
            osip_list_remove(&uri->url_params, pos);
            osip_uri_param_free(p);
            return;
        }
        pos++;
    }
}

// Starts a request: status code 0 is what marks an osip message as a request and not an answer. On
// failure *msg may hold a partly filled message, which the caller must free; the builders do so
// through MessageOut.
int new_message(osip_message_t **msg, const char *method)
{
    if (osip_message_init(msg) != 0)
        return SIPSTACK_NOMEM;
    osip_message_set_method(*msg, osip_strdup(method));
    osip_message_set_version(*msg, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(*msg, 0);
    osip_message_set_reason_phrase(*msg, nullptr);
    // The setters take the duplicated strings without reporting a failed allocation, so the fields
    // themselves are tested.
    if (!(*msg)->sip_method || !(*msg)->sip_version)
        return SIPSTACK_NOMEM;
    return 0;
}

int set_random_tag(osip_from_t *header)
{
    char *tag = new_random_from_tag();
    if (!tag)
        return SIPSTACK_NOMEM;
    // The header takes over the tag string itself, so it must not be freed here after success.
    return osip_from_set_tag(header, tag);
}

} // namespace

bool sip_transport_is_ipv6(void)
{
    return g_sipstack.transport && g_sipstack.transport->family == SIPSTACK_FAMILY_IPV6;
}

// An empty result means that no address is available, and the builders turn it into
// SIPSTACK_NOTRANSPORT. The buffer needs room for at least the terminator.
void sip_local_address(char *buf, size_t size)
{
    buf[0] = '\0';
    if (!g_sipstack.transport)
        return;
    char local[49];
    guess_local_ip(g_sipstack.transport->family, local, sizeof local);
    sip_copy_text(buf, size, local);
}

// Both texts stay empty unless the transport has a masquerade hook and that hook fills them.
// Callers handle an empty port differently: Via and the dialog Contact fall back to 5060, while
// the REGISTER Contact leaves the port out.
void sip_masquerade(char *address, size_t address_size, char *port, size_t port_size)
{
    address[0] = '\0';
    port[0] = '\0';
    if (g_sipstack.transport && g_sipstack.transport->get_masquerade_contact)
        g_sipstack.transport->get_masquerade_contact(address, address_size, port, port_size);
}

unsigned new_random_branch_number(void)
{
    return sip_random_number();
}

void random_number_to_text(char *buf, size_t size)
{
    snprintf(buf, size, "%u", sip_random_number());
}

// Returns a decimal number in osip memory, or null when allocation fails. The caller owns it and
// may hand it to an osip header, which later frees it. The From and To tags come from the same
// generator.
char *new_random_call_id(void)
{
    char *text = static_cast<char *>(osip_malloc(33));
    if (text)
        random_number_to_text(text, 33);
    return text;
}
char *new_random_from_tag(void)
{
    return new_random_call_id();
}
char *new_random_to_tag(void)
{
    return new_random_call_id();
}

// Gives a new copy on each call, because the header parameter that receives it takes ownership;
// From and To could not share one string.
char *copy_brand_tag(const char *text)
{
    return osip_strdup(text ? text : "unknow");
}

// The message must already have its Call-ID, or the call fails with SIPSTACK_MISSING. That fixes
// the order in the builders: Call-ID first, then Via.
int add_via_header(osip_message_t *msg, const char *host)
{
    if (!msg)
        return SIPSTACK_BADARG;
    if (!msg->call_id)
        return SIPSTACK_MISSING;
    // The Call-ID has a host only when its text contains an "@". The requests built outside a
    // dialog use a bare number, so their builder passes the local address instead.
    if (!host)
        host = msg->call_id->host;
    if (!host)
        return SIPSTACK_MISSING;
    char masq[64], port[10];
    // Only the port of the masquerade is used here; the address in the Via stays the given host.
    sip_masquerade(masq, sizeof masq, port, sizeof port);
    if (!port[0])
        sip_copy_text(port, "5060");
    char via[200];
    // A new number for every request, since the branch identifies the transaction. The prefix
    // z9hG4bK is the marker SIP requires in front of it. The number 123 gives "branch=z9hG4bK123".
    unsigned branch = new_random_branch_number();
    // IPv6 is tested first because its address needs square brackets, so rport is written for IPv4
    // only, even when the option is on.
    if (sip_transport_is_ipv6())
        snprintf(via, sizeof via, "SIP/2.0/%s [%s]:%s;branch=z9hG4bK%u", transport_text(), host, port,
                 branch);
    else if (g_sipstack.options.use_rport)
        snprintf(via, sizeof via, "SIP/2.0/%s %s:%s;rport;branch=z9hG4bK%u", transport_text(), host, port,
                 branch);
    else
        snprintf(via, sizeof via, "SIP/2.0/%s %s:%s;branch=z9hG4bK%u", transport_text(), host, port, branch);
    return osip_message_set_via(msg, via) == 0 ? 0 : SIPSTACK_NOMEM;
}

// Adds a Contact naming this side. It needs a Via on the message already, so it has to run after
// add_via_header.
int add_dialog_contact(osip_message_t *msg, osip_message_t *answer)
{
    if (!g_sipstack.transport)
        return SIPSTACK_NOTRANSPORT;
    if (!msg)
        return SIPSTACK_BADARG;
    char local[49];
    sip_local_address(local, sizeof local);
    if (!local[0])
        return SIPSTACK_NOTRANSPORT;
    if (osip_list_size(&msg->vias) <= 0)
        return SIPSTACK_MISSING;
    // In an answer the local party stands in To, in a request of our own in From; the user part of
    // the Contact is taken from there.
    osip_from_t *owner = answer ? answer->to : msg->from;
    if (!owner || !owner->url)
        return SIPSTACK_MISSING;
    // The parsed user name is held unescaped, so it must be escaped again before it goes into a
    // URI; a character such as "@" would otherwise split it in the wrong place.
    char *user = owner->url->username ? __osip_uri_escape_userinfo(owner->url->username) : nullptr;
    char masq[64], port[10];
    sip_masquerade(masq, sizeof masq, port, sizeof port);
    if (!port[0])
        sip_copy_text(port, "5060");
    const char *host = masq[0] ? masq : local;
    char contact[1024];
    bool v6 = sip_transport_is_ipv6();
    if (user && user[0])
        snprintf(contact, sizeof contact, v6 ? "<sip:%s@[%s]:%s>" : "<sip:%s@%s:%s>", user, host, port);
    else
        snprintf(contact, sizeof contact, v6 ? "<sip:[%s]:%s>" : "<sip:%s:%s>", host, port);
    osip_free(user);
    if (strcasecmp(transport_text(), "UDP") != 0) {
        size_t n = strlen(contact);
        // Writing starts on the closing bracket, at n - 1, and puts it back at the end:
        // "<sip:bob@host:5060>" becomes "<sip:bob@host:5060;transport=TCP>".
        snprintf(contact + n - 1, sizeof contact - (n - 1), ";transport=%s>", transport_text());
    }
    return osip_message_set_contact(msg, contact) == 0 ? 0 : SIPSTACK_NOMEM;
}

// Builds a request that starts a new exchange, with its own From tag, Call-ID and CSeq. For
// REGISTER, proxy is the registrar and becomes the request URI, and To is filled from the from
// text; the to argument is ignored. The unnamed parameter has no effect. On every failure *out is
// null.
int build_out_of_dialog_request(osip_message_t **out, const char *method, const char *to, const char *,
                                const char *from, const char *proxy)
{
    *out = nullptr;
    if (!method || !method[0])
        return SIPSTACK_BADARG;
    if (!g_sipstack.transport)
        return SIPSTACK_NOTRANSPORT;
    char local[49];
    sip_local_address(local, sizeof local);
    if (!local[0])
        return SIPSTACK_NOTRANSPORT;

    MessageOut m;
    int rc = new_message(&m.msg, method);
    if (rc != 0)
        return rc;
    osip_message_t *msg = m.msg;
    bool is_register = strcmp(method, "REGISTER") == 0;
    if (!is_register) {
        if (!to || osip_message_set_to(msg, to) != 0 || !msg->to || !msg->to->url)
            return SIPSTACK_MISSING;
        // Has to come before the request URI is cloned from To, or the URI headers would be copied
        // into the request line.
        rc = move_uri_headers(msg, msg->to->url);
        if (rc != 0)
            return rc;
        osip_uri_t *uri = nullptr;
        if (proxy && proxy[0]) {
            osip_route_t *route = nullptr;
            if (osip_route_init(&route) != 0)
                return SIPSTACK_NOMEM;
            rc = osip_route_parse(route, proxy);
            if (rc != 0 || !route->url) {
                osip_route_free(route);
                return rc != 0 ? rc : SIPSTACK_MISSING;
            }
            // The lr parameter marks a loose router: the request URI stays the target and the
            // proxy goes into Route. Without it the two swap, with the proxy in the request line
            // and the target in Route.
            if (sip_has_param(&route->url->url_params, "lr")) {
                rc = osip_uri_clone(msg->to->url, &uri);
                if (rc != 0) {
                    osip_route_free(route);
                    return rc;
                }
                // Placed first so that the proxy precedes any Route brought along by the headers
                // of the To URI. The message owns the route from here.
                osip_list_add(&msg->routes, route, 0);
            } else {
                rc = osip_uri_clone(route->url, &uri);
                // The request URI is a clone, so the parsed route can go before the result is
                // tested.
                osip_route_free(route);
                if (rc != 0)
                    return rc;
                char *to_text = nullptr;
                // Taken before the brand parameter is added to To below, so the Route text does
                // not carry it.
                if (osip_to_to_str(msg->to, &to_text) != 0) {
                    osip_uri_free(uri);
                    return SIPSTACK_NOMEM;
                }
                rc = osip_message_set_route(msg, to_text);
                osip_free(to_text);
                if (rc != 0) {
                    osip_uri_free(uri);
                    return rc;
                }
            }
        } else {
            rc = osip_uri_clone(msg->to->url, &uri);
            if (rc != 0)
                return rc;
        }
        osip_message_set_uri(msg, uri);
    } else {
        osip_uri_t *uri = nullptr;
        if (osip_uri_init(&uri) != 0)
            return SIPSTACK_NOMEM;
        rc = proxy ? osip_uri_parse(uri, proxy) : SIPSTACK_BADARG;
        if (rc != 0) {
            // Until osip_message_set_uri has run, the message does not own the URI, so it is freed
            // by hand here.
            osip_uri_free(uri);
            return rc;
        }
        osip_message_set_uri(msg, uri);
        if (!from || osip_message_set_to(msg, from) != 0 || !msg->to || !msg->to->url)
            return SIPSTACK_MISSING;
        rc = move_uri_headers(msg, msg->to->url);
        if (rc != 0)
            return rc;
    }
    if (!from || osip_message_set_from(msg, from) != 0 || !msg->from || !msg->from->url)
        return SIPSTACK_MISSING;
    if (is_register) {
        // To was parsed from this same text and its URI headers have already been moved into the
        // message, so the second set is only dropped.
        while (!osip_list_eol(&msg->from->url->url_headers, 0)) {
            auto *h = static_cast<osip_uri_header_t *>(osip_list_get(&msg->from->url->url_headers, 0));
            osip_list_remove(&msg->from->url->url_headers, 0);
            osip_uri_header_free(h);
        }
    }
    // The request URI needs this as well, since it may be a clone of To that was made with the
    // parameter still in it.
    remove_method_param(msg->to->url);
    remove_method_param(msg->from->url);
    remove_method_param(msg->req_uri);

    if (osip_from_param_add(msg->from, osip_strdup("brand"), copy_brand_tag(brand())) != 0)
        return SIPSTACK_NOMEM;
    if (osip_to_param_add(msg->to, osip_strdup("brand"), copy_brand_tag(brand())) != 0)
        return SIPSTACK_NOMEM;
    // Only From gets a tag here; the tag of To is for the answering side to add.
    if (set_random_tag(msg->from) != 0)
        return SIPSTACK_NOMEM;

    char number[33];
    random_number_to_text(number, sizeof number);
    if (osip_message_set_call_id(msg, number) != 0)
        return SIPSTACK_NOMEM;
    char cseq[64];
    // A REGISTER starts at "1 REGISTER", any other method at 20, as in "20 PUBLISH".
    snprintf(cseq, sizeof cseq, "%s %s", is_register ? "1" : "20", method);
    if (osip_message_set_cseq(msg, cseq) != 0)
        return SIPSTACK_NOMEM;
    rc = add_via_header(msg, local);
    if (rc != 0)
        return rc;
    if (osip_message_set_max_forwards(msg, "70") != 0)
        return SIPSTACK_NOMEM;
    if (strcmp(method, "OPTIONS") == 0 && osip_message_set_accept(msg, "application/sdp") != 0)
        return SIPSTACK_NOMEM;
    if (g_sipstack.user_agent && osip_message_set_user_agent(msg, g_sipstack.user_agent) != 0)
        return SIPSTACK_NOMEM;
    return m.done(out);
}

// Builds on the general request and adds Contact, Expires and an empty body length. The aor fills
// both From and To. A contact given by the caller is used word for word, so transport, line and q
// affect only the one composed here.
int build_register_request(osip_message_t **out, SipRegistration *reg, const char *transport, const char *aor,
                           const char *registrar, const char *contact, int expires)
{
    *out = nullptr;
    if (!g_sipstack.transport)
        return SIPSTACK_NOTRANSPORT;
    char masq[64], port[10];
    sip_masquerade(masq, sizeof masq, port, sizeof port);
    MessageOut m;
    // The transport lands in the parameter that the general builder ignores; it takes effect only
    // in the Contact below.
    int rc = build_out_of_dialog_request(&m.msg, "REGISTER", nullptr, transport, aor, registrar);
    if (rc != 0)
        return rc;
    char local[49];
    sip_local_address(local, sizeof local);
    if (!local[0])
        return SIPSTACK_NOTRANSPORT;
    osip_message_t *msg = m.msg;
    if (contact && contact[0]) {
        if (osip_message_set_contact(msg, contact) != 0)
            return SIPSTACK_MISSING;
    } else {
        // The masquerade address is taken only when there is one and the request URI has a host;
        // otherwise the local address is used.
        const char *host = (!masq[0] || !msg->req_uri || !msg->req_uri->host) ? local : masq;
        char *user =
            msg->from->url->username ? __osip_uri_escape_userinfo(msg->from->url->username) : nullptr;
        char text[1024];
        bool v6 = sip_transport_is_ipv6();
        // Holds the length so far, and each optional piece is appended at that offset. The closing
        // bracket must wait until the URI parameters are in.
        int n;
        if (user && user[0])
            n = snprintf(text, sizeof text, v6 ? "<sip:%s@[%s]" : "<sip:%s@%s", user, host);
        else
            n = snprintf(text, sizeof text, v6 ? "<sip:[%s]" : "<sip:%s", host);
        osip_free(user);
        if (port[0])
            n += snprintf(text + n, sizeof text - size_t(n), ":%s", port);
        if (transport && strcasecmp(transport, "UDP") != 0)
            n += snprintf(text + n, sizeof text - size_t(n), ";transport=%s", transport);
        if (reg && reg->line[0])
            n += snprintf(text + n, sizeof text - size_t(n), ";line=%s", reg->line);
        n += snprintf(text + n, sizeof text - size_t(n), ">");
        // q belongs to the Contact header and not to its URI, so it follows the bracket:
        // "<sip:bob@host;line=abc>;q=0.5".
        if (reg && reg->q[0])
            snprintf(text + n, sizeof text - size_t(n), ";q=%s", reg->q);
        if (osip_message_set_contact(msg, text) != 0)
            return SIPSTACK_NOMEM;
    }
    char exp[16];
    snprintf(exp, sizeof exp, "%d", expires % 100000000);
    if (osip_message_set_expires(msg, exp) != 0)
        return SIPSTACK_NOMEM;
    if (osip_message_set_content_length(msg, "0") != 0)
        return SIPSTACK_NOMEM;
    return m.done(out);
}

// An empty target is refused at once with SIPSTACK_BADARG, while a null one is refused by the
// general builder with SIPSTACK_MISSING. An empty route counts as no route.
int build_publish_request(osip_message_t **out, const char *to, const char *from, const char *route)
{
    *out = nullptr;
    if (to && !to[0])
        return SIPSTACK_BADARG;
    if (route && !route[0])
        route = nullptr;
    return build_out_of_dialog_request(out, "PUBLISH", to, "UDP", from, route);
}

// Sets the request URI and Route headers from the dialog's route set. With routes A, B and remote
// contact C, a loose first router gives the request URI C and Route A, B; a strict one gives A and
// Route B, C. An empty set fails with SIPSTACK_MISSING, so the caller handles that case itself.
int fill_dialog_route_set(osip_dialog_t *dialog, osip_message_t *msg)
{
    auto *first = static_cast<osip_route_t *>(osip_list_get(&dialog->route_set, 0));
    osip_uri_t *uri = nullptr;
    int rc = 0;
    bool loose = first && first->url && sip_has_param(&first->url->url_params, "lr");
    int start = 0;
    if (loose) {
        if (!dialog->remote_contact_uri || !dialog->remote_contact_uri->url)
            return SIPSTACK_MISSING;
        rc = osip_uri_clone(dialog->remote_contact_uri->url, &uri);
    } else {
        rc = first && first->url ? osip_uri_clone(first->url, &uri) : SIPSTACK_MISSING;
        // The first route is already the request URI, so copying starts with the second.
        start = 1;
    }
    if (rc != 0)
        return rc;
    // Handed over before the routes are copied, so a later failure leaves nothing to free here;
    // the caller's message owns the URI.
    osip_message_set_uri(msg, uri);
    for (int pos = start; !osip_list_eol(&dialog->route_set, pos); pos++) {
        auto *r = static_cast<osip_route_t *>(osip_list_get(&dialog->route_set, pos));
        osip_route_t *copy = nullptr;
        rc = osip_route_clone(r, &copy);
        if (rc != 0)
            return rc;
        // Position -1 appends, which keeps the order of the route set.
        osip_list_add(&msg->routes, copy, -1);
    }
    if (!loose && dialog->remote_contact_uri) {
        osip_route_t *target = nullptr;
        if (osip_route_init(&target) != 0)
            return SIPSTACK_NOMEM;
        rc = osip_uri_clone(dialog->remote_contact_uri->url, &target->url);
        if (rc != 0) {
            osip_route_free(target);
            return rc;
        }
        osip_list_add(&msg->routes, target, -1);
    }
    return 0;
}

// Builds a request from the dialog's state: To is the remote party, From the local one, and the
// Call-ID is the dialog's. Unlike the other builders it changes its input, because the local CSeq
// moves on.
int build_in_dialog_request(osip_message_t **out, const char *method, osip_dialog_t *dialog)
{
    *out = nullptr;
    if (!dialog || !method || !method[0])
        return SIPSTACK_BADARG;
    if (!g_sipstack.transport)
        return SIPSTACK_NOTRANSPORT;
    if (!dialog->remote_contact_uri || !dialog->remote_contact_uri->url)
        return SIPSTACK_MISSING;
    char local[49];
    sip_local_address(local, sizeof local);
    if (!local[0])
        return SIPSTACK_NOTRANSPORT;
    MessageOut m;
    int rc = new_message(&m.msg, method);
    if (rc != 0)
        return rc;
    osip_message_t *msg = m.msg;
    if (osip_list_size(&dialog->route_set) <= 0) {
        osip_uri_t *uri = nullptr;
        rc = osip_uri_clone(dialog->remote_contact_uri->url, &uri);
        if (rc != 0)
            return rc;
        osip_message_set_uri(msg, uri);
    } else {
        rc = fill_dialog_route_set(dialog, msg);
        if (rc != 0)
            return rc;
    }
    rc = osip_to_clone(dialog->remote_uri, &msg->to);
    if (rc != 0)
        return rc;
    rc = osip_from_clone(dialog->local_uri, &msg->from);
    if (rc != 0)
        return rc;
    if (osip_message_set_call_id(msg, dialog->call_id) != 0)
        return SIPSTACK_NOMEM;
    // An ACK keeps the number of the INVITE it confirms, and every other request takes the next
    // one: from 20, a BYE goes out as "21 BYE". The new number stays in the dialog even if a later
    // step fails, so building a request only to discard it leaves a gap.
    if (strcmp(method, "ACK") != 0)
        dialog->local_cseq++;
    char cseq[64];
    snprintf(cseq, sizeof cseq, "%i %s", dialog->local_cseq, method);
    if (osip_message_set_cseq(msg, cseq) != 0)
        return SIPSTACK_NOMEM;
    if (osip_message_set_max_forwards(msg, "70") != 0)
        return SIPSTACK_NOMEM;
    rc = add_via_header(msg, local);
    if (rc != 0)
        return rc;
    // Comes after the Via, which add_dialog_contact insists on.
    rc = add_dialog_contact(msg, nullptr);
    if (rc != 0)
        return rc;
    if (strcmp(method, "OPTIONS") == 0 && osip_message_set_accept(msg, "application/sdp") != 0)
        return SIPSTACK_NOMEM;
    if (g_sipstack.user_agent && osip_message_set_user_agent(msg, g_sipstack.user_agent) != 0)
        return SIPSTACK_NOMEM;
    return m.done(out);
}

int build_bye_request(osip_message_t **out, osip_dialog_t *dialog)
{
    return build_in_dialog_request(out, "BYE", dialog);
}

// A CANCEL is matched to its INVITE by the receiver, so request URI, To, From, Call-ID, CSeq
// number and top Via are cloned and not made anew. The INVITE itself is not changed.
int build_cancel_request(osip_message_t **out, osip_message_t *invite)
{
    *out = nullptr;
    if (!invite)
        return SIPSTACK_BADARG;
    MessageOut m;
    int rc = new_message(&m.msg, "CANCEL");
    if (rc != 0)
        return rc;
    osip_message_t *msg = m.msg;
    osip_uri_t *uri = nullptr;
    if ((rc = osip_uri_clone(invite->req_uri, &uri)) != 0)
        return rc;
    osip_message_set_uri(msg, uri);
    if ((rc = osip_to_clone(invite->to, &msg->to)) != 0)
        return rc;
    if ((rc = osip_from_clone(invite->from, &msg->from)) != 0)
        return rc;
    if ((rc = osip_call_id_clone(invite->call_id, &msg->call_id)) != 0)
        return rc;
    if ((rc = osip_cseq_clone(invite->cseq, &msg->cseq)) != 0)
        return rc;
    // Only the method of the cloned CSeq changes; the number must stay that of the INVITE, so "20
    // INVITE" becomes "20 CANCEL".
    osip_free(msg->cseq->method);
    msg->cseq->method = osip_strdup("CANCEL");
    if (!msg->cseq->method)
        return SIPSTACK_NOMEM;
    // The copied Via carries the INVITE's branch, by which the next hop finds the transaction to
    // cancel. A new one from add_via_header would not match.
    osip_via_t *via = sip_top_via(invite);
    if (via) {
        osip_via_t *copy = nullptr;
        if ((rc = osip_via_clone(via, &copy)) != 0)
            return rc;
        osip_list_add(&msg->vias, copy, -1);
    }
    // The same routes in the same order take the CANCEL along the path of the INVITE.
    for (int pos = 0; !osip_list_eol(&invite->routes, pos); pos++) {
        osip_route_t *copy = nullptr;
        if ((rc = osip_route_clone(static_cast<osip_route_t *>(osip_list_get(&invite->routes, pos)),
                                   &copy)) != 0)
            return rc;
        osip_list_add(&msg->routes, copy, -1);
    }
    if (osip_message_set_max_forwards(msg, "70") != 0)
        return SIPSTACK_NOMEM;
    if (g_sipstack.user_agent && osip_message_set_user_agent(msg, g_sipstack.user_agent) != 0)
        return SIPSTACK_NOMEM;
    return m.done(out);
}

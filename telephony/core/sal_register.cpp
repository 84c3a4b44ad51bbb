// Registration, credentials and the learning of our address as the server sees it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sal_internal.h"
#include "sipstack/sip_operations.h"
#include "sipstack/sip_stack.h"
#include "ua_log.h"

namespace {

// One Route "<proxy;lr>" in place of every Route of the message.
void set_register_route(osip_message_t *msg, const char *proxy)
{
    // An empty proxy leaves the message's routes as they are.
    if (sip_text_empty(proxy))
        return;
    // Setting a route appends to the list, so the old ones are freed first; otherwise they would
    // stay ahead of the new one.
    osip_list_special_free(&msg->routes, reinterpret_cast<void (*)(void *)>(osip_route_free));
    std::string route = std::string("<") + proxy + ";lr>";
    // The wrapping adds 5 characters, so a proxy of up to 249 characters is kept whole.
    if (route.size() > 254)
        route.resize(254);
    osip_message_set_route(msg, route.c_str());
}

// Puts the op's contact on the REGISTER, keeping the "line" parameter the stack gave the Contact URI.
void set_register_contact(osip_message_t *msg, const char *contact)
{
    std::string line;
    bool had_line = false, line_has_value = false;
    osip_contact_t *old = nullptr;
    if (osip_message_get_contact(msg, 0, &old) >= 0 && old != nullptr && old->url != nullptr) {
        osip_uri_param_t *param = nullptr;
        if (osip_uri_uparam_get_byname(old->url, const_cast<char *>("line"), &param) == 0 &&
            param != nullptr) {
            had_line = true;
            if (param->gvalue != nullptr) {
                // Copied, because the contact that owns this string is freed below.
                line = param->gvalue;
                // Tells a bare "line" from one with a value, so that the parameter goes back in
                // the form it had.
                line_has_value = true;
            }
        }
    }
    // Setting a contact appends as well, so the list is emptied first. From here on old and param
    // point to freed memory.
    osip_list_special_free(&msg->contacts, reinterpret_cast<void (*)(void *)>(osip_contact_free));
    osip_message_set_contact(msg, contact);
    osip_contact_t *fresh = nullptr;
    // If the new contact did not parse there is nothing to hold the parameter and it is dropped.
    // The URI keeps the two strings given to it, hence the fresh copies.
    if (had_line && osip_message_get_contact(msg, 0, &fresh) >= 0 && fresh != nullptr &&
        fresh->url != nullptr)
        osip_uri_uparam_add(fresh->url, osip_strdup("line"),
                            line_has_value ? osip_strdup(line.c_str()) : nullptr);
}

// Null both for a parameter that is absent and for one without a value, such as the bare "rport" a
// client sends. The text belongs to the Via and must not be freed.
const char *via_param(osip_via_t *via, const char *name)
{
    osip_generic_param_t *param = nullptr;
    osip_via_param_get_byname(via, const_cast<char *>(name), &param);
    return param != nullptr ? param->gvalue : nullptr;
}

} // namespace

// ---- credentials ----

void sal_push_auth_info(const SalAuthInfo *info)
{
    if (info == nullptr)
        return;
    // Without a separate id the username serves as the id too.
    const char *userid = sip_text_empty(info->userid) ? info->username : info->userid;
    // The password is deliberately absent from this line; keep it so when changing the text.
    ua_message("Authentication info for username [%s], id[%s], realm [%s] added to the SIP stack",
               info->username ? info->username : "", userid ? userid : "", info->realm ? info->realm : "");
    sipstack_add_authentication_info(info->username, userid, info->password, nullptr, info->realm);
}

// Counterpart of sal_push_auth_info: unless reuse_authorization is set, the credentials stay in
// the stack only while sal_op_authenticate answers one challenge.
void sal_pop_auth_info(Sal *sal)
{
    if (!sal->reuse_authorization)
        sipstack_clear_authentication_info();
}

// Finds the realm and user of a challenge (from_request false, response read) or of the
// credentials in a request (from_request true). Gives 0 when such a header exists, otherwise -1.
// Both results point into the event's message, so they are valid no longer than the event and must
// not be freed.
int sal_get_auth_data(const SipEvent *ev, bool from_request, const char **realm, const char **username)
{
    *realm = nullptr;
    *username = nullptr;
    if (!from_request && ev->response != nullptr) {
        osip_message_t *answer = ev->response;
        osip_proxy_authenticate_t *proxy = nullptr;
        osip_www_authenticate_t *www = nullptr;
        // A proxy challenge wins; WWW-Authenticate is looked at only when there is none.
        osip_message_get_proxy_authenticate(answer, 0, &proxy);
        if (proxy != nullptr) {
            *realm = osip_proxy_authenticate_get_realm(proxy);
        } else {
            osip_message_get_www_authenticate(answer, 0, &www);
            if (www == nullptr)
                return -1;
            *realm = osip_www_authenticate_get_realm(www);
        }
        // The user comes from the From header, not from the challenge, which names none. It can
        // stay null although the result is 0.
        if (answer->from != nullptr && answer->from->url != nullptr)
            *username = answer->from->url->username;
        return 0;
    }
    if (from_request && ev->request != nullptr) {
        osip_message_t *request = ev->request;
        osip_authorization_t *auth = nullptr;
        osip_message_get_authorization(request, 0, &auth);
        // The same two kinds in the other order: Authorization first, then Proxy-Authorization.
        if (auth == nullptr)
            osip_message_get_proxy_authorization(request, 0, &auth);
        if (auth == nullptr)
            return -1;
        *realm = osip_authorization_get_realm(auth);
        if (request->from != nullptr && request->from->url != nullptr)
            *username = request->from->url->username;
        return 0;
    }
    return -1;
}

// ---- received address ----

int sal_extract_received_rport(const osip_message_t *msg, char *host, size_t host_size, int *port,
                               SalTransport *transport)
{
    osip_via_t *via = nullptr;
    // The topmost Via of an answer is the one our side wrote on the request, where the server
    // notes the address it saw.
    osip_message_get_via(msg, 0, &via);
    if (via == nullptr) {
        ua_warning("extract_received_rport(): no via.");
        return -1;
    }
    *transport = sal_transport_parse(via_get_protocol(via));
    *port = via->port != nullptr ? atoi(via->port) : 5060;
    // Stays null until a parameter tells how the server saw us. With Via port 5060, "rport=40312"
    // and "received=H" the result is H and 40312; without "received" it is the Via's own host and
    // 40312; without "rport" it is H and 5060.
    const char *found_host = nullptr;
    const char *rport = via_param(via, "rport");
    if (!sip_text_empty(rport)) {
        *port = atoi(rport);
        found_host = via->host;
    }
    const char *received = via_param(via, "received");
    // Comes after rport on purpose: "received" replaces the host but leaves the port found above.
    if (!sip_text_empty(received))
        found_host = received;
    // Port and transport are already written at this point, so callers must use them only when the
    // result is 0.
    if (found_host == nullptr) {
        ua_warning("extract_received_rport(): no rport and no received parameters.");
        return -1;
    }
    snprintf(host, host_size, "%s", found_host);
    return 0;
}

// Rebuilds op->contact around the address the server saw. Each early return leaves the old contact
// in place.
void sal_update_contact_from_response(SalOp *op, const osip_message_t *answer)
{
    char host[64];
    int port = 0;
    SalTransport transport = SAL_TRANSPORT_UDP;
    if (sal_extract_received_rport(answer, host, sizeof host, &port, &transport) != 0)
        return;
    // Starting from the present contact, or else from the From address, keeps the parts that are
    // not replaced below, such as the user.
    const char *base = op->contact != nullptr ? op->contact : op->from;
    if (base == nullptr)
        return;
    SalAddress *address = sal_address_new(base);
    if (address == nullptr)
        return;
    sal_address_set_domain(address, host);
    sal_address_set_port_int(address, port);
    // A SIP URI without a transport parameter already means UDP, so only the others are written.
    if (transport != SAL_TRANSPORT_UDP)
        sal_address_set_transport(address, transport);
    char *text = sal_address_as_string(address);
    sal_address_destroy(address);
    if (text == nullptr)
        return;
    ua_message("Contact address updated to %s", text);
    sal_assign_text(&op->contact, text);
    free(text);
}

// Writes the address learned from the answer into the request's first Contact, in place. Both
// false results come before the first change, so the request is then untouched.
bool sal_fix_message_contact(SalOp *op, osip_message_t *request, const osip_message_t *answer)
{
    osip_contact_t *contact = nullptr;
    osip_message_get_contact(request, 0, &contact);
    if (contact == nullptr || contact->url == nullptr) {
        ua_warning("fix_message_contact(): no contact to update");
        return false;
    }
    char host[64];
    int port = 0;
    SalTransport transport = SAL_TRANSPORT_UDP;
    if (sal_extract_received_rport(answer, host, sizeof host, &port, &transport) != 0)
        return false;
    char port_text[16];
    snprintf(port_text, sizeof port_text, "%i", port);
    osip_uri_set_host(contact->url, osip_strdup(host));
    // The URI owns its port text: the old one is freed and a heap copy put in, since port_text
    // lives on this stack frame.
    osip_free(contact->url->port);
    contact->url->port = osip_strdup(port_text);
    if (transport != SAL_TRANSPORT_UDP) {
        osip_uri_param_t *param = nullptr;
        osip_uri_uparam_get_byname(contact->url, const_cast<char *>("transport"), &param);
        // An existing parameter gets a new value; adding another would leave two transports in the
        // URI.
        if (param != nullptr) {
            osip_free(param->gvalue);
            param->gvalue = osip_strdup(sal_transport_to_string(transport));
        } else {
            osip_uri_uparam_add(contact->url, osip_strdup("transport"),
                                osip_strdup(sal_transport_to_string(transport)));
        }
    }
    // With masquerade_via the Via names the same host and port as the Contact.
    if (op->masquerade_via) {
        osip_via_t *via = nullptr;
        osip_message_get_via(request, 0, &via);
        if (via != nullptr) {
            osip_free(via->host);
            via->host = osip_strdup(host);
            osip_free(via->port);
            via->port = osip_strdup(port_text);
        }
    }
    return true;
}

// Sends a second REGISTER when the answer to the first shows that its Contact does not match the
// address the server saw. True only if that REGISTER was sent. Once a Contact matches, the
// comparison below ends the exchange, so there is no endless repetition.
bool sal_register_again_with_updated_contact(SalOp *op, const osip_message_t *request,
                                             const osip_message_t *answer)
{
    if (!op->root->double_reg || request == nullptr || answer == nullptr)
        return false;
    osip_contact_t *contact = nullptr;
    osip_message_get_contact(request, 0, &contact);
    if (contact == nullptr || contact->url == nullptr)
        return false;
    char host[64];
    int port = 0;
    SalTransport transport = SAL_TRANSPORT_UDP;
    if (sal_extract_received_rport(answer, host, sizeof host, &port, &transport) != 0)
        return false;
    osip_uri_param_t *tparam = nullptr;
    osip_uri_uparam_get_byname(contact->url, const_cast<char *>("transport"), &tparam);
    // A missing transport counts as UDP and a missing port as 5060, the same defaults
    // sal_extract_received_rport uses. A Contact without a port thus equals a learned port of
    // 5060.
    SalTransport contact_transport = tparam != nullptr && tparam->gvalue != nullptr
                                         ? sal_transport_parse(tparam->gvalue)
                                         : SAL_TRANSPORT_UDP;
    int contact_port = contact->url->port != nullptr ? atoi(contact->url->port) : 5060;
    // Hosts are compared as text, so a host name and its numeric address count as different and
    // lead to a new REGISTER.
    if (contact->url->host != nullptr && strcmp(contact->url->host, host) == 0 && contact_port == port &&
        contact_transport == transport) {
        ua_message("Register has up to date contact, doing nothing.");
        return false;
    }
    ua_message("contact do not match, need to update the register (%s with %s:%i;transport=%s)",
               contact->url->host ? contact->url->host : "", host, port, sal_transport_to_string(transport));
    // Held from building to sending, so that no other user of the stack lock comes between the two
    // steps; released before logging.
    SipStackLockGuard guard;
    osip_message_t *msg = nullptr;
    // Uses the lifetime that sal_register stored in the op, so the repeated registration asks for
    // the same one.
    sipstack_register_build_register(op->rid, op->expires, &msg);
    if (msg == nullptr) {
        guard.unlock();
        ua_warning("Fail to create a contact updated register.");
        return false;
    }
    // A false result does not stop the send: the message then goes out with the contact the stack
    // gave it, and op->contact stays as it was.
    bool fixed = sal_fix_message_contact(op, msg, answer);
    char *contact_text = nullptr;
    osip_contact_t *updated = nullptr;
    // The text is taken before the send, after which msg is no longer touched here.
    if (fixed && osip_message_get_contact(msg, 0, &updated) >= 0 && updated != nullptr)
        osip_contact_to_str(updated, &contact_text);
    int rc = sipstack_register_send_register(op->rid, msg);
    guard.unlock();
    if (rc != 0) {
        ua_warning("Fail to send updated register.");
        osip_free(contact_text);
        return false;
    }
    ua_message("Resending new register with updated contact");
    // The op takes over the new contact only after a successful send.
    if (contact_text != nullptr) {
        sal_assign_text(&op->contact, contact_text);
        osip_free(contact_text);
    }
    return true;
}

extern "C" {

// Starts a registration when the op has no rid yet, otherwise renews the existing one with the
// given lifetime. The result 0 means that a REGISTER was built and passed on, not that the server
// accepted it.
int sal_register(SalOp *op, const char *proxy, const char *from, int expires)
{
    Sal *sal = op->root;
    sal_op_set_route(op, proxy);
    osip_message_t *msg = nullptr;
    SipStackLockGuard guard;
    // sal_op_new sets -1, which marks an op that has never been registered.
    if (op->rid == -1) {
        SalAddress *address = sal_address_new(from);
        if (address == nullptr) {
            ua_warning("sal_register() bad from %s", from ? from : "(null)");
            return -1;
        }
        char registrar[300];
        // The registrar is the domain and port of the From address, without its user.
        snprintf(registrar, sizeof registrar, "sip:%s:%d",
                 sal_address_get_domain(address) ? sal_address_get_domain(address) : "",
                 sal_address_get_port_int(address));
        sal_address_destroy(address);
        int rid = sipstack_register_build_initial_register(from, registrar, nullptr, expires, &msg);
        if (msg == nullptr) {
            guard.unlock();
            ua_error("Could not build initial register.");
            return -1;
        }
        // Stored only once the message exists: after a failed build the rid is still -1 and the
        // next call starts afresh.
        op->rid = rid;
        if (op->contact != nullptr)
            set_register_contact(msg, op->contact);
        set_register_route(msg, proxy);
        // The search keeps the op from being listed twice.
        if (ms_list_find(sal->registers, op) == nullptr)
            sal->registers = ms_list_append(sal->registers, op);
    } else {
        // Only the route is renewed here; the op's contact is put on in the first REGISTER alone.
        sipstack_register_build_register(op->rid, expires, &msg);
        if (msg != nullptr)
            set_register_route(msg, proxy);
    }
    if (msg != nullptr)
        sipstack_register_send_register(op->rid, msg);
    guard.unlock();
    // Kept for sal_register_again_with_updated_contact, which builds its REGISTER with this
    // lifetime.
    op->expires = expires;
    return msg != nullptr ? 0 : -1;
}

// A lifetime of 0 asks the server to remove the binding. The rid and the entry in the registers
// list stay, and the result is 0 even if no message could be built.
int sal_unregister(SalOp *op)
{
    SipStackLockGuard guard;
    osip_message_t *msg = nullptr;
    sipstack_register_build_register(op->rid, 0, &msg);
    if (msg != nullptr)
        sipstack_register_send_register(op->rid, msg);
    else
        ua_warning("Could not build unREGISTER !");
    return 0;
}

// Answers the op's pending challenge with the given credentials. Without a pending challenge, or
// on a terminated op, it does nothing and still gives 0. A null info adds no credentials and
// clears the stored ones. info must not be op->auth_info itself, which is deleted before info is
// cloned.
int sal_op_authenticate(SalOp *op, const SalAuthInfo *info)
{
    if (op->terminated || op->pending_auth == nullptr)
        return 0;
    // The order matters: the default action answers with the credentials held by the stack, so
    // they go in before it and may be cleared only after it.
    sal_push_auth_info(info);
    if (op->pending_auth->response != nullptr)
        sal_update_contact_from_response(op, op->pending_auth->response);
    SipStackLockGuard guard;
    sipstack_default_action(op->pending_auth);
    guard.unlock();
    ua_message("sipstack_default_action() done");
    sal_pop_auth_info(op->root);
    sal_auth_info_delete(op->auth_info);
    op->auth_info = info != nullptr ? sal_auth_info_clone(info) : nullptr;
    return 0;
}

// Sends nothing to the server; it reports the given-up authentication to the application as a 403.
// The rid is tested first, so an op with both ids counts as a registration.
void sal_op_cancel_authentication(SalOp *op)
{
    Sal *sal = op->root;
    if (op->rid > 0) {
        if (sal->callbacks.register_failure != nullptr)
            sal->callbacks.register_failure(op, SalErrorFailure, SalReasonForbidden, "Authentication failure",
                                            403);
    } else if (op->cid > 0) {
        if (sal->callbacks.call_failure != nullptr)
            sal->callbacks.call_failure(op, SalErrorFailure, SalReasonForbidden, "Authentication failure",
                                        403);
    } else {
        ua_warning("Auth failure not handled");
    }
}

// Without a pending challenge the two outputs are not written at all, so check the result first.
// Otherwise they point into pending_auth and last only as long as it does.
int sal_op_get_auth_requested(SalOp *op, const char **realm, const char **username)
{
    if (op->pending_auth == nullptr)
        return -1;
    return sal_get_auth_data(op->pending_auth, false, realm, username);
}

} // extern "C"

// Presence: our SUBSCRIBEs to other users, the answers and NOTIFYs to their SUBSCRIBEs, PUBLISH of our
// status, and the stack's subscription events. Bodies are written and read by presence_body.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "presence_body.h"
#include "sal_events.h"
#include "sal_internal.h"
#include "sipstack/sip_operations.h"
#include "sipstack/sip_stack.h"
#include "ua_log.h"

namespace {

// Runs presence subscriptions in both directions, plus PUBLISH. For ours, sal_subscribe_presence
// files the op under its sid, the answer event supplies the did, and each readable NOTIFY ends in
// the notify_presence callback. For theirs, sal_incoming_subscription creates the op and hands it
// to subscribe_received; accept or decline then answers on its tid, and the notify functions send
// on its did. Refreshes are recognised by Call-ID. Requests are built and sent under one hold of
// the stack lock, which is released before any callback.
void set_text_of(char **dst, const osip_from_t *from)
{
    char *text = nullptr;
    // A missing or unprintable header leaves *dst as it was. To headers come through here too, as
    // oSIP gives them the same type as From.
    if (from != nullptr && osip_from_to_str(from, &text) == 0)
        sal_assign_text(dst, text);
    osip_free(text);
}

// The From URI of a message as text (osip_free), the entity of its presence body.
char *from_uri_text(const osip_message_t *msg)
{
    char *text = nullptr;
    if (msg->from != nullptr && msg->from->url != nullptr)
        osip_uri_to_str(msg->from->url, &text);
    return text;
}

// The URI of an address text ("Name" <sip:u@h> gives sip:u@h), or null (osip_free).
char *uri_of_address(const char *address)
{
    if (address == nullptr)
        return nullptr;
    osip_from_t *parsed = nullptr;
    char *text = nullptr;
    if (osip_from_init(&parsed) == 0 && osip_from_parse(parsed, address) == 0 && parsed->url != nullptr)
        osip_uri_to_str(parsed->url, &text);
    // Freed whether or not parsing worked; the URI text is an allocation of its own and outlives
    // it.
    osip_from_free(parsed);
    return text;
}

void set_presence_body(osip_message_t *msg, SalPresenceStatus status, const char *entity, size_t size)
{
    char *body = static_cast<char *>(malloc(size));
    if (body == nullptr)
        return;
    size_t len = sal_build_presence_body(status, entity != nullptr ? entity : "", body, size);
    // oSIP copies the bytes into the message, so the buffer can be freed below. When the malloc
    // above fails, the message stays without body and content type, and send_presence_notify sends
    // it like that.
    osip_message_set_body(msg, body, len);
    osip_message_set_content_type(msg, sal_presence_content_type(sal_presence_get_style()));
    free(body);
}

// Expires of a request, or -1 when it has none.
int request_expires(const osip_message_t *req)
{
    osip_header_t *h = nullptr;
    osip_message_get_expires(req, 0, &h);
    // The -1 keeps a missing header apart from "Expires: 0": sal_incoming_subscription takes 0 as
    // the end of a subscription and -1 as a refresh.
    if (h == nullptr || h->hvalue == nullptr)
        return -1;
    return atoi(h->hvalue);
}

// A refreshing or ending SUBSCRIBE keeps the Call-ID of the first one, which the op cloned when it
// was created. The cast is there because oSIP's match function takes a non-const pointer.
SalOp *find_in_subscribe_by_call_id(Sal *sal, const osip_call_id_t *call_id)
{
    if (call_id == nullptr)
        return nullptr;
    for (MsList *it = sal->in_subscribes; it != nullptr; it = it->next) {
        SalOp *op = static_cast<SalOp *>(it->data);
        if (op->call_id != nullptr &&
            osip_call_id_match(op->call_id, const_cast<osip_call_id_t *>(call_id)) == 0)
            return op;
    }
    return nullptr;
}

SalOp *find_by_nid(Sal *sal, int nid)
{
    for (MsList *it = sal->in_subscribes; it != nullptr; it = it->next) {
        SalOp *op = static_cast<SalOp *>(it->data);
        if (op->nid == nid)
            return op;
    }
    return nullptr;
}

SalOp *find_by_sid(Sal *sal, int sid)
{
    for (MsList *it = sal->out_subscribes; it != nullptr; it = it->next) {
        SalOp *op = static_cast<SalOp *>(it->data);
        if (op->sid == sid)
            return op;
    }
    return nullptr;
}

// Answers an incoming SUBSCRIBE transaction with a 2xx carrying the op's contact when it has one.
int answer_subscribe_2xx(SalOp *op, int tid, int code)
{
    osip_message_t *msg = nullptr;
    SipStackLockGuard guard;
    insubscription_build_answer(tid, code, &msg);
    if (msg == nullptr) {
        guard.unlock();
        ua_error("Fail to build answer to subscribe.");
        return -1;
    }
    // Set before sending, since the subscriber addresses its later requests in the dialog to this
    // Contact.
    if (op != nullptr && op->contact != nullptr)
        sal_replace_contact(msg, op->contact);
    int rc = insubscription_send_answer(tid, code, msg);
    guard.unlock();
    return rc == 0 ? 0 : -1;
}

// Unlinks the op and clears its ids before the callback, so that a sal_notify_presence made from
// there returns -1 instead of sending. The op is not touched after the callback. Nothing here
// frees it: that takes sal_op_release. Without a request the subscription is closed silently.
void close_incoming(Sal *sal, SalOp *op, const osip_message_t *request)
{
    sal->in_subscribes = sal_list_drop(sal->in_subscribes, op);
    op->nid = -1;
    op->did = -1;
    if (request != nullptr && sal->callbacks.subscribe_closed != nullptr)
        sal->callbacks.subscribe_closed(op, op->from);
}

bool is_presence_event(const osip_message_t *msg)
{
    const char *event = nullptr;
    osip_header_t *h = nullptr;
    if (osip_message_header_get_byname(msg, "event", 0, &h) >= 0 && h != nullptr)
        event = h->hvalue;
    // A message without an Event header counts as presence. Only the first 8 characters are
    // compared, ignoring case, so "Presence;id=7" matches as well.
    return event == nullptr || strncasecmp(event, "presence", 8) == 0;
}

// Gives the NOTIFY's body, or null (len 0) when it has none.
const char *notify_body(const osip_message_t *msg, size_t *len)
{
    osip_body_t *body = nullptr;
    *len = 0;
    // Looks at the first body part only. The returned pointer lies inside the message and is valid
    // as long as the event's message is.
    if (osip_message_get_body(msg, 0, &body) < 0 || body == nullptr || body->body == nullptr)
        return nullptr;
    *len = body->length;
    return body->body;
}

} // namespace

// ---- the stack's subscription events ----

void sal_subscription_answered(Sal *sal, SipEvent *ev)
{
    SalOp *op = find_by_sid(sal, ev->sid);
    if (op == nullptr) {
        ua_error("Subscription answered but no associated op !");
        return;
    }
    // sal_unsubscribe sends on this dialog id and refuses while it is still the -1 from
    // sal_op_new.
    op->did = ev->did;
}

// Reports the end as terminated and offline. List and ids are settled first, so the callback sees
// an op that no longer takes part in look-ups by sid.
void sal_out_subscription_closed(Sal *sal, SipEvent *ev)
{
    SalOp *op = find_by_sid(sal, ev->sid);
    if (op == nullptr) {
        ua_error("Subscription closed but no associated op !");
        return;
    }
    sal->out_subscribes = sal_list_drop(sal->out_subscribes, op);
    op->sid = -1;
    op->did = -1;
    sal_store_status(op, ev);
    sal->callbacks.notify_presence(op, SalSubscribeTerminated, SalPresenceOffline, nullptr);
}

// Turns a NOTIFY into a status for the op of its sid. An unknown sid, a missing body or an
// unreadable document ends the handling without a callback, so the last reported status stands.
void sal_presence_notify(Sal *sal, SipEvent *ev)
{
    ua_message("Receiving notify with sid=%i,nid=%i", ev->sid, ev->nid);
    SalOp *op = find_by_sid(sal, ev->sid);
    if (op == nullptr) {
        ua_error("No operation related to this notify !");
        return;
    }
    if (ev->request == nullptr)
        return;
    size_t len = 0;
    const char *body = notify_body(ev->request, &len);
    if (body == nullptr) {
        ua_error("No body in NOTIFY");
        return;
    }
    SalPresenceStatus status = SalPresenceOffline;
    // The stack refuses a NOTIFY whose presence body does not read (400); one that reaches here anyway
    // changes nobody's status.
    if (sal_presence_read_body(body, len, &status) != 0) {
        ua_warning("Unreadable presence body in NOTIFY, ignored.");
        return;
    }
    char *from = nullptr;
    if (ev->request->from != nullptr)
        osip_from_to_str(ev->request->from, &from);
    ua_message("We are notified that %s has online status %i", from != nullptr ? from : "", (int)status);
    osip_free(from);
    // Unlinked before the callback. The sid set to -1 here is also what makes the call below
    // report SalSubscribeTerminated rather than SalSubscribeActive.
    if (ev->ss_status == SIP_SUBSCRIPTION_TERMINATED) {
        sal->out_subscribes = sal_list_drop(sal->out_subscribes, op);
        op->sid = -1;
        op->did = -1;
        ua_message("And outgoing subscription terminated by remote.");
    }
    sal_store_status(op, ev);
    sal->callbacks.notify_presence(op, op->sid == -1 ? SalSubscribeTerminated : SalSubscribeActive, status,
                                   nullptr);
    // Runs only for a body that was read successfully. It works on the event's body and not on op,
    // which the callback may have released.
    sal_presence_learn_style(body, len);
}

void sal_incoming_subscription(Sal *sal, SipEvent *ev)
{
    if (ev->request == nullptr)
        return;
    SalOp *known = find_in_subscribe_by_call_id(sal, ev->request->call_id);
    if (known != nullptr) {
        // With "Expires: 0" the op is answered and closed; with "Expires: 600" or no such header
        // it is answered and left as it is. Both answers go to ev->tid, the transaction of this
        // request, because op->tid still names the first SUBSCRIBE.
        if (request_expires(ev->request) == 0) {
            ua_warning("This susbscribe is not a new one but terminates an old one.");
            // The ending SUBSCRIBE is answered too, so that the subscriber does not resend it.
            answer_subscribe_2xx(known, ev->tid, 202);
            close_incoming(sal, known, ev->request);
        } else {
            ua_warning("Probably a refresh subscribe");
            answer_subscribe_2xx(known, ev->tid, 202);
        }
        return;
    }
    SalOp *op = sal_op_new(sal);
    if (op == nullptr)
        return;
    op->did = ev->did;
    op->tid = ev->tid;
    op->nid = ev->nid;
    set_text_of(&op->from, ev->request->from);
    set_text_of(&op->to, ev->request->to);
    // Cloned because the original belongs to the event's message. Without this copy a refresh
    // would not be recognised and would create a second op.
    if (ev->request->call_id != nullptr)
        osip_call_id_clone(ev->request->call_id, &op->call_id);
    // Listed before the callback, so the receiver can answer, notify or release the op from inside
    // it. Closing merely unlinks the op, so its release is left to the receiver.
    sal->in_subscribes = ms_list_append(sal->in_subscribes, op);
    sal->callbacks.subscribe_received(op, op->from != nullptr ? op->from : "");
}

void sal_incoming_subscription_closed(Sal *sal, SipEvent *ev)
{
    SalOp *op = find_by_nid(sal, ev->nid);
    // Also reached when the subscriber has already ended the subscription with "Expires: 0":
    // close_incoming reset the nid then, so the end is not reported twice.
    if (op == nullptr) {
        ua_error("Incoming subscription closed but no associated op !");
        return;
    }
    close_incoming(sal, op, ev->request);
}

// Applies the same body look-up and reader as sal_presence_notify, so the answer sent to the peer
// agrees with what the handler can use. A null message and other event packages pass.
int sal_presence_notify_acceptable(const osip_message_t *notify)
{
    if (notify == nullptr || !is_presence_event(notify))
        return 1;
    size_t len = 0;
    const char *body = notify_body(notify, &len);
    if (body == nullptr || len == 0)
        return 1; // no document: nothing to read (the handler logs it)
    // Filled by the reader and thrown away; only its return value counts here.
    SalPresenceStatus status;
    return sal_presence_read_body(body, len, &status) == 0 ? 1 : 0;
}

extern "C" {

// Null from or to keeps the address already set on the op. Returns 0 once the request is sent,
// which does not mean the peer accepted it: that comes later as an event.
int sal_subscribe_presence(SalOp *op, const char *from, const char *to)
{
    if (from != nullptr)
        sal_op_set_from(op, from);
    if (to != nullptr)
        sal_op_set_to(op, to);
    // Must come before the request is built, as op->route goes into it.
    sal_fix_route(op);
    osip_message_t *msg = nullptr;
    SipStackLockGuard guard;
    sipstack_subscribe_build_initial_request(&msg, op->to, op->from, op->route, "presence", 600);
    if (msg == nullptr) {
        guard.unlock();
        ua_error("Could not build subscribe request to %s", op->to != nullptr ? op->to : "");
        return -1;
    }
    if (op->contact != nullptr)
        sal_replace_contact(msg, op->contact);
    op->sid = sipstack_subscribe_send_initial_request(msg);
    guard.unlock();
    // A negative result is brought back to -1, the unset mark that sal_op_release tests. The op
    // joins out_subscribes only after a successful send, so a failed one is on no list through
    // this call.
    if (op->sid < 0) {
        op->sid = -1;
        return -1;
    }
    op->root->out_subscribes = ms_list_append(op->root->out_subscribes, op);
    return 0;
}

int sal_unsubscribe(SalOp *op)
{
    // There is no dialog before sal_subscription_answered has stored one, and none after the
    // subscription has closed.
    if (op->did == -1 || op->did == 0) {
        ua_error("cannot unsubscribe, no dialog !");
        return -1;
    }
    osip_message_t *msg = nullptr;
    SipStackLockGuard guard;
    sipstack_subscribe_build_refresh_request(op->did, &msg);
    if (msg == nullptr) {
        guard.unlock();
        ua_error("Could not build subscribe refresh request ! op->sid=%i, op->did=%i", op->sid, op->did);
        return -1;
    }
    osip_message_set_header(msg, "Event", "presence");
    // A refresh asking for zero seconds is how SIP ends a subscription. The op keeps its sid and
    // its place on the list until the closing event or a terminating NOTIFY arrives.
    osip_message_set_header(msg, "Expires", "0");
    int rc = sipstack_subscribe_send_refresh_request(op->did, msg);
    guard.unlock();
    return rc == 0 ? 0 : -1;
}

// Answers the first SUBSCRIBE, whose transaction sal_incoming_subscription stored in tid;
// refreshes are answered there without the caller's help.
int sal_subscribe_accept(SalOp *op)
{
    return answer_subscribe_2xx(op, op->tid, 202);
}

// Sends the refusal but leaves the op on in_subscribes with its nid; the closing event or
// sal_op_release takes it off.
int sal_subscribe_decline(SalOp *op)
{
    if (op->tid <= 0)
        return -1;
    SipStackLockGuard guard;
    int rc = insubscription_send_answer(op->tid, 401, nullptr);
    guard.unlock();
    return rc == 0 ? 0 : -1;
}

namespace {

// Builds the NOTIFY of an incoming subscription in the given state, with our presence document, and sends it.
int send_presence_notify(SalOp *op, int state, int reason, SalPresenceStatus status)
{
    osip_message_t *msg = nullptr;
    SipStackLockGuard guard;
    // Addressed by dialog, so the op needs the did from the SUBSCRIBE event; close_incoming sets
    // it back to -1.
    insubscription_build_notify(op->did, state, reason, &msg);
    if (msg == nullptr) {
        guard.unlock();
        if (state == SIP_SUBSCRIPTION_ACTIVE)
            ua_error("could not create notify for incoming subscription.");
        else
            ua_error("sal_notify_close(): could not create notify for incoming subscription did=%i, nid=%i",
                     op->did, op->nid);
        return -1;
    }
    // The account's contact when the core gave one; else the stack's own, which names our address and port
    // (the subscriber's To text has neither, and the subscriber sends its refreshes to the Contact).
    if (op->contact != nullptr)
        sal_replace_contact(msg, op->contact);
    osip_message_set_header(msg, "Event", "presence");
    // In a NOTIFY we send, From is our own side, so the built message already names the user whose
    // status the document describes.
    char *entity = from_uri_text(msg);
    set_presence_body(msg, status, entity, SAL_PRESENCE_NOTIFY_BODY_SIZE);
    osip_free(entity);
    int rc = insubscription_send_request(op->did, msg);
    guard.unlock();
    return rc == 0 ? 0 : -1;
}

} // namespace

// The status message is ignored; the document carries the status alone. After close_incoming the
// nid is -1 and nothing is sent.
int sal_notify_presence(SalOp *op, SalPresenceStatus status, const char *status_message)
{
    (void)status_message;
    if (op->nid == -1 || op->nid == 0) {
        ua_warning("Cannot notify, subscription was closed.");
        return -1;
    }
    return send_presence_notify(op, SIP_SUBSCRIPTION_ACTIVE, 0, status);
}

// Tells the subscriber that the subscription is over, with an offline document. The op's ids and
// list entry stay until the closing event or the release.
int sal_notify_close(SalOp *op)
{
    return send_presence_notify(op, SIP_SUBSCRIPTION_TERMINATED, SIP_REASON_NORESOURCE, SalPresenceOffline);
}

int sal_publish(SalOp *op, const char *from, const char *to, SalPresenceStatus status)
{
    char body[SAL_PRESENCE_PUBLISH_BODY_SIZE];
    char *entity = uri_of_address(from);
    // The document wants a bare URI: "Name" <sip:u@h> gives sip:u@h. A from that does not parse is
    // used as it stands, and null becomes an empty text.
    sal_build_presence_body(status, entity != nullptr ? entity : (from != nullptr ? from : ""), body,
                            sizeof body);
    osip_free(entity);
    osip_message_t *msg = nullptr;
    SipStackLockGuard guard;
    sipstack_build_publish(&msg, to, from, nullptr, "presence", "300",
                           sal_presence_content_type(sal_presence_get_style()), body);
    if (msg == nullptr) {
        guard.unlock();
        ua_warning("Failed to build publish request.");
        return -1;
    }
    // Cloned before sending, because the message is handed to the stack by sipstack_publish.
    // sal_find_other needs the Call-ID to match the answer to this op.
    osip_call_id_t *call_id = nullptr;
    if (msg->call_id != nullptr)
        osip_call_id_clone(msg->call_id, &call_id);
    int rc = sipstack_publish(msg, to);
    guard.unlock();
    // On failure the clone is dropped and the op keeps the Call-ID of its earlier PUBLISH, if it
    // had one.
    if (rc != 0) {
        osip_call_id_free(call_id);
        ua_message("Failed to send publish request.");
        return -1;
    }
    if (op->call_id != nullptr)
        osip_call_id_free(op->call_id);
    op->call_id = call_id;
    // An op may publish repeatedly: it then takes the new Call-ID but is listed once.
    if (!ms_list_find(op->root->other_transactions, op))
        op->root->other_transactions = ms_list_append(op->root->other_transactions, op);
    return 0;
}

} // extern "C"

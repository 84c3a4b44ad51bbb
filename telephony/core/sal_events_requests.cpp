// Event processing: requests inside a call (INFO, MESSAGE, REFER, NOTIFY, OPTIONS), requests outside calls
// and the answers to our own requests outside calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>

#include "sal_events.h"
#include "sal_internal.h"
#include "sipstack/sip_body_guard.h"
#include "sipstack/sip_operations.h"
#include "sipstack/sip_stack.h"
#include "ua_log.h"

namespace {

// Handles requests that arrive inside and outside calls, and the answers to our own.
// sal_call_message_new and sal_other_request pick a handler by SIP method; the handler reads
// headers and body, calls the core and replies through answer(), which chooses the stack functions
// for the kind of transaction. The op can be null, since a request may match no call. The last two
// functions deal with replies: one sends a waiting refer NOTIFY, the other updates the contact and
// reports ping answers.
const char kAnswerAllow[] = "INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE, SUBSCRIBE, NOTIFY, INFO";

// Needs a non-null message. The result points into that message and is null when the header is
// missing.
const char *header_value(osip_message_t *msg, const char *name)
{
    osip_header_t *h = nullptr;
    osip_message_header_get_byname(msg, name, 0, &h);
    return h != nullptr ? h->hvalue : nullptr;
}

// Copies the text so that osip's own allocation can be freed here; a missing or unprintable From
// gives an empty string.
std::string from_text(osip_message_t *msg)
{
    char *text = nullptr;
    if (msg->from == nullptr || osip_from_to_str(msg->from, &text) != 0 || text == nullptr)
        return std::string();
    std::string result = text;
    osip_free(text);
    return result;
}

// Looks at the first body part only; the pointer belongs to the message.
const char *first_body(osip_message_t *msg)
{
    osip_body_t *body = nullptr;
    osip_message_get_body(msg, 0, &body);
    return body != nullptr ? body->body : nullptr;
}

// Answers a request of a call, or (in_call false) a request outside calls.
void answer(const SipEvent *ev, int status, bool in_call, bool with_allow = false)
{
    SipStackLockGuard guard;
    osip_message_t *msg = nullptr;
    // Building and sending must use the same family of stack functions, so the choice made here is
    // repeated below for the send. A failed build is only logged.
    int rc = in_call ? sipstack_call_build_answer(ev->tid, status, &msg)
                     : (with_allow ? sipstack_options_build_answer(ev->tid, status, &msg)
                                   : sipstack_message_build_answer(ev->tid, status, &msg));
    if (rc == 0 && msg != nullptr) {
        if (with_allow) {
            osip_message_set_allow(msg, kAnswerAllow);
            osip_message_set_accept(msg, "application/sdp");
        }
        if (in_call)
            sipstack_call_send_answer(ev->tid, status, msg);
        else if (with_allow)
            sipstack_options_send_answer(ev->tid, status, msg);
        else
            sipstack_message_send_answer(ev->tid, status, msg);
    } else {
        ua_warning("Could not build the %i answer (%i)", status, rc);
    }
}

// Compares the subtype without regard to case and ignores the main type, so
// "application/dtmf-relay" and "audio/DTMF-Relay" both match "dtmf-relay".
bool subtype_is(osip_message_t *msg, const char *subtype)
{
    return msg->content_type != nullptr && msg->content_type->subtype != nullptr &&
           strcasecmp(msg->content_type->subtype, subtype) == 0;
}

void text_received(Sal *sal, osip_message_t *request)
{
    const char *text = first_body(request);
    if (text == nullptr) {
        ua_error("Could not get text message from SIP body");
        return;
    }
    sal->callbacks.text_received(sal, from_text(request).c_str(), text);
}

// Serves two kinds of INFO body, picture update requests and DTMF digits. An INFO without a
// Content-Type is simply acknowledged, and one of another type gets 501.
void info_received(Sal *sal, SalOp *op, SipEvent *ev)
{
    osip_message_t *request = ev->request;
    if (request->content_type == nullptr) {
        answer(ev, 200, true);
        return;
    }
    if (subtype_is(request, "media_control+xml")) {
        if (op == nullptr)
            ua_warning("media control xml received without operation context!");
        const char *body = first_body(request);
        // 200 is sent only when the core really took the request. Without an op, without the
        // element in the body or without a callback, the code falls through to 501.
        if (op != nullptr && body != nullptr && strstr(body, "picture_fast_update") != nullptr) {
            ua_message("Receiving VFU request !");
            if (sal->callbacks.vfu_request != nullptr) {
                sal->callbacks.vfu_request(op);
                answer(ev, 200, true);
                return;
            }
        }
        answer(ev, 501, true);
        return;
    }
    if (subtype_is(request, "dtmf-relay")) {
        if (op == nullptr)
            ua_warning("media dtmf relay received without operation context!");
        const char *body = first_body(request);
        if (body == nullptr)
            return;
        const char *word = strstr(body, "Signal");
        if (word == nullptr)
            word = strstr(body, "signal");
        if (word != nullptr) {
            char digit[2] = {0, 0};
            // Adding 6 skips the word "Signal", and the blanks in the format accept any or no
            // white space around the equals sign. "Signal= 5" yields "5"; one character and its
            // terminator fill the two-byte buffer.
            if (sscanf(word + 6, " = %1s", digit) == 1) {
                ua_message("Receiving dtmf %s via SIP INFO.", digit);
                if (op != nullptr && sal->callbacks.dtmf_received != nullptr)
                    sal->callbacks.dtmf_received(op, digit[0]);
            }
        } else {
            ua_warning("Could not extract the dtmf name from the SIP INFO.");
        }
        answer(ev, 200, true);
        return;
    }
    ua_message("Unhandled SIP INFO.");
    answer(ev, 501, true);
}

// REFER, in a call (op set) or from this host outside calls.
void refer_received(Sal *sal, SalOp *op, SipEvent *ev, bool in_call)
{
    osip_message_t *request = ev->request;
    ua_message("Receiving REFER request !");
    const char *refer_to = header_value(request, "refer-to");
    if (refer_to == nullptr) {
        ua_warning("cannot do anything with the refer without destination\n");
        return;
    }
    osip_from_t *address = nullptr;
    osip_from_init(&address);
    if (osip_from_parse(address, refer_to) == 0 && address->url != nullptr) {
        if (op != nullptr) {
            osip_uri_header_t *replaces = nullptr;
            // An attended transfer carries the call to replace as an escaped header inside the
            // Refer-To URI: "12%3Bto-tag%3D7" is stored on the op as "12;to-tag=7". Unescaping
            // works in place, hence the duplicate.
            osip_uri_header_get_byname(&address->url->url_headers, const_cast<char *>("Replaces"), &replaces);
            if (replaces != nullptr && replaces->gvalue != nullptr && replaces->gvalue[0] != '\0') {
                ua_message("Found replaces in Refer-To");
                char *value = osip_strdup(replaces->gvalue);
                __osip_uri_unescape(value);
                sal_assign_text(&op->replaces, value);
                osip_free(value);
            }
            const char *referred_by = header_value(request, "referred-by");
            if (referred_by != nullptr && referred_by[0] != '\0')
                sal_assign_text(&op->referred_by, referred_by);
        }
        // Strips the URI headers so that the core gets the bare target. This must come after the
        // Replaces lookup, whose result points into this list.
        osip_uri_header_freelist(&address->url->url_headers);
        char *text = nullptr;
        if (osip_from_to_str(address, &text) == 0 && text != nullptr) {
            if (sal->callbacks.refer_received != nullptr)
                sal->callbacks.refer_received(sal, op, text);
            osip_free(text);
        }
    }
    osip_from_free(address);
    answer(ev, 202, in_call);
}

// A NOTIFY for the "refer" event reports the progress of a transfer as a SIP fragment in its body;
// other events go to the core with their name. Either way the request is answered with 200.
void notify_received(Sal *sal, SalOp *op, SipEvent *ev)
{
    osip_message_t *request = ev->request;
    ua_message("Receiving NOTIFY request !");
    osip_header_t *event = nullptr;
    osip_message_header_get_byname(request, "event", 0, &event);
    if (event != nullptr) {
        if (event->hvalue == nullptr || strcasecmp(event->hvalue, "refer") != 0) {
            sal->callbacks.notify_received(op, from_text(request).c_str(), event->hvalue);
        } else {
            const char *body = first_body(request);
            // A fragment with a multipart body whose part repeats its Content-Type is not parsed:
            // libosip2 would lose memory on it (sipstack/sip_body_guard.h).
            if (body != nullptr && body[0] != '\0' &&
                !sip_body_repeats_part_content_type(body, strlen(body))) {
                osip_message_t *frag = nullptr;
                osip_message_init(&frag);
                if (osip_message_parse_sipfrag(frag, body, strlen(body)) == 0) {
                    // The fragment's status line gives the progress: "SIP/2.0 200 OK" reports
                    // SalReferSuccess and 486 reports SalReferFailed. Codes such as 180 or 302
                    // trigger no callback.
                    int code = frag->status_code;
                    if (sal->callbacks.notify_refer != nullptr) {
                        if (code == 100)
                            sal->callbacks.notify_refer(op, SalReferTrying);
                        else if (code == 200)
                            sal->callbacks.notify_refer(op, SalReferSuccess);
                        else if (code >= 400)
                            sal->callbacks.notify_refer(op, SalReferFailed);
                    }
                }
                // Freed whether or not the parsing succeeded.
                osip_message_free(frag);
            }
        }
    }
    answer(ev, 200, true);
}

// The sender writes the Via host itself, so a received parameter, which the receiving side adds,
// must agree when it is present. A loopback host with a received value from another machine gives
// false. Only the two literal addresses match, not a host name.
bool from_loopback(osip_message_t *request)
{
    osip_via_t *via = nullptr;
    osip_message_get_via(request, 0, &via);
    if (via == nullptr || via->host == nullptr)
        return false;
    auto loopback = [](const char *host) {
        return strcmp(host, "127.0.0.1") == 0 || strcmp(host, "::1") == 0;
    };
    if (!loopback(via->host))
        return false;
    osip_generic_param_t *received = nullptr;
    osip_via_param_get_byname(via, const_cast<char *>("received"), &received);
    return received == nullptr || received->gvalue == nullptr || loopback(received->gvalue);
}

// The request as text for the log, without its credentials.
std::string loggable(osip_message_t *request)
{
    // Credentials are removed from a copy, because the event's request must stay intact for the
    // stack. If copying or printing fails, the log gets an empty string rather than the raw
    // message.
    osip_message_t *copy = nullptr;
    if (!request || osip_message_clone(request, &copy) != 0 || copy == nullptr)
        return std::string();
    sip_remove_authorizations(copy);
    char *text = nullptr;
    size_t len = 0;
    const int rc = osip_message_to_str(copy, &text, &len);
    osip_message_free(copy);
    if (rc != 0 || text == nullptr)
        return std::string();
    std::string result(text, len);
    osip_free(text);
    return result;
}

} // namespace

// The op is looked up once and handed on even when null; the INFO and REFER handlers test for that
// themselves. Messages that are not requests are ignored.
void sal_call_message_new(Sal *sal, SipEvent *ev)
{
    osip_message_t *request = ev->request;
    if (request == nullptr) {
        ua_warning("call_message_new: No request ?");
        return;
    }
    if (!MSG_IS_REQUEST(request))
        return;
    SalOp *op = sal_find_op(sal, ev);
    if (MSG_IS_INFO(request)) {
        info_received(sal, op, ev);
    } else if (MSG_IS_MESSAGE(request)) {
        text_received(sal, request);
        // The reply is sent after the callback and does not depend on it: a MESSAGE without a body
        // is acknowledged too.
        answer(ev, 200, true);
    } else if (MSG_IS_REFER(request)) {
        refer_received(sal, op, ev, true);
    } else if (MSG_IS_NOTIFY(request)) {
        notify_received(sal, op, ev);
    } else if (MSG_IS_OPTIONS(request)) {
        SipStackLockGuard guard;
        osip_message_t *msg = nullptr;
        if (sipstack_call_build_answer(ev->tid, 200, &msg) == 0 && msg != nullptr) {
            osip_message_set_allow(msg, kAnswerAllow);
            osip_message_set_accept(msg, "application/sdp");
            sipstack_call_send_answer(ev->tid, 200, msg);
        }
        guard.unlock();
    }
}

// Sends the refer NOTIFY that was waiting for the previous one to be answered. Answers to other
// methods are ignored.
void sal_call_message_answered(Sal *sal, SipEvent *ev)
{
    if (ev->response == nullptr || ev->request == nullptr || !MSG_IS_NOTIFY(ev->request))
        return;
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr || op->pending_refer_notify == nullptr)
        return;
    const char *text = op->pending_refer_notify;
    // Cleared before sending, so the next answer does not send the same text again.
    op->pending_refer_notify = nullptr;
    sal_send_refer_notify(op, text, true);
}

void sal_other_request(Sal *sal, SipEvent *ev)
{
    ua_message("in other_request");
    osip_message_t *request = ev->request;
    if (request == nullptr)
        return;
    // A missing method becomes an empty string, which strncmp below can take; such a request ends
    // in the 501 branch.
    const char *method = request->sip_method != nullptr ? request->sip_method : "";
    if (MSG_IS_MESSAGE(request)) {
        text_received(sal, request);
        answer(ev, 200, false);
    } else if (MSG_IS_OPTIONS(request)) {
        answer(ev, 200, false, true);
    } else if (strncmp(method, "REFER", 5) == 0) {
        ua_message("Receiving REFER request !");
        // Outside a call there is no op to hold Replaces or Referred-By, so just the target
        // reaches the core. A REFER from elsewhere is logged and gets no answer.
        if (from_loopback(request))
            refer_received(sal, nullptr, ev, false);
        else
            ua_warning("Ignored REFER not coming from this local loopback interface.");
    } else if (strncmp(method, "UPDATE", 6) == 0) {
        ua_message("Processing incoming UPDATE");
        answer(ev, 200, false);
    } else {
        ua_message("Unsupported request received:\n%s", loggable(request).c_str());
        answer(ev, 501, false);
    }
}

void sal_other_request_reply(Sal *sal, SipEvent *ev)
{
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr) {
        ua_warning("other_request_reply(): Receiving response to unknown request.");
        return;
    }
    // A reply event without a response, such as one for a request that got no answer, changes
    // nothing and reports nothing.
    if (ev->response == nullptr)
        return;
    sal_update_contact_from_response(op, ev->response);
    // The contact is updated from any response, but only an answered OPTIONS counts as a ping. The
    // status is not tested, so a refusal shows as well that the peer is reachable.
    if (ev->request != nullptr && MSG_IS_OPTIONS(ev->request))
        sal->callbacks.ping_reply(op);
}

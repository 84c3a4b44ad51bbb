// The answer builders of the stack: the default answer to a request, the Contact of an answer that
// establishes a dialog, INVITE answers, answers to incoming subscriptions, and the SDP of a message.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "sip_api.h"
#include "sip_builder.h"
#include "sip_context.h"
#include "sip_osip_util.h"
#include "sipstack_hooks.h"
#include "sipstack_text.h"

namespace {

// Builds SIP answers from the requests they reply to and extracts SDP from messages. The INVITE
// and SUBSCRIBE paths first find the pending transaction, then let build_response_default copy the
// identifying headers, add Record-Route and Contact when the answer may establish a dialog, and
// finally hand the message to the transaction and wake the stack. That order matters, because the
// Contact step reads the Via copied by the first step. Until it is handed on, an answer is held by
// a SipMessagePtr, so early returns free it.
const char *reason_for(int status, osip_message_t *request)
{
    // The method-specific phrases come before the library's table, which would otherwise supply
    // its general text for 481 and 202.
    if (status == 481 && MSG_IS_NOTIFY(request))
        return "Subscription Does Not Exist";
    if (status == 202 && MSG_IS_SUBSCRIBE(request))
        return "Accepted subscription";
    const char *standard = osip_message_get_reason(status);
    if (standard)
        return standard;
    return status == 101 ? "Dialog Establishement" : "Unknown code";
}

} // namespace

// On success *out belongs to the caller; on any failure it stays null.
int build_response_default(osip_message_t **out, osip_dialog_t *dialog, int status, osip_message_t *request)
{
    *out = nullptr;
    if (!request)
        return SIPSTACK_BADARG;
    osip_message_t *raw = nullptr;
    if (osip_message_init(&raw) != 0)
        return SIPSTACK_NOMEM;
    SipMessagePtr answer(raw);
    osip_message_set_version(raw, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(raw, status);
    osip_message_set_reason_phrase(raw, osip_strdup(reason_for(status, request)));
    if (!raw->sip_version || !raw->reason_phrase)
        return SIPSTACK_NOMEM;
    int rc = osip_to_clone(request->to, &raw->to);
    if (rc != 0)
        return rc;
    // A To tag already in the request is kept. Otherwise the dialog's local tag is used, so that
    // later answers in a dialog carry the same one, and without it a random tag is made, except
    // for 100.
    if (!sip_header_tag(raw->to)) {
        char *tag = nullptr;
        if (dialog && dialog->local_tag)
            tag = osip_strdup(dialog->local_tag);
        else if (status != 100)
            tag = new_random_to_tag();
        // osip_to_set_tag takes over the string when it succeeds, so it is freed here just on
        // failure.
        if (tag && osip_to_set_tag(raw->to, tag) != 0) {
            osip_free(tag);
            return SIPSTACK_NOMEM;
        }
    }
    if ((rc = osip_from_clone(request->from, &raw->from)) != 0)
        return rc;
    // The Via headers are appended in the request's order, because the answer travels back along
    // them from the top one.
    for (int pos = 0; !osip_list_eol(&request->vias, pos); pos++) {
        osip_via_t *copy = nullptr;
        if ((rc = osip_via_clone(static_cast<osip_via_t *>(osip_list_get(&request->vias, pos)), &copy)) != 0)
            return rc;
        osip_list_add(&raw->vias, copy, -1);
    }
    if ((rc = osip_call_id_clone(request->call_id, &raw->call_id)) != 0)
        return rc;
    if ((rc = osip_cseq_clone(request->cseq, &raw->cseq)) != 0)
        return rc;
    if (MSG_IS_SUBSCRIBE(request)) {
        // A SUBSCRIBE without an Event header is answered as "presence". Expires is repeated with
        // the value the subscriber asked for, and left out when there was none.
        const char *event = sip_header_value(request, "event");
        if (osip_message_set_header(raw, "Event", event ? event : "presence") != 0)
            return SIPSTACK_NOMEM;
        osip_header_t *expires = sip_header(request, "expires");
        if (expires && sip_prepend_header(raw, expires->hname, expires->hvalue) != 0)
            return SIPSTACK_NOMEM;
    }
    if (g_sipstack.user_agent && osip_message_set_user_agent(raw, g_sipstack.user_agent) != 0)
        return SIPSTACK_NOMEM;
    *out = answer.release();
    return 0;
}

// Needs an answer that already has its Via headers. On failure the answer may be partly extended,
// so callers should drop it, as those here do.
int complete_answer_that_establish_a_dialog(osip_message_t *answer, osip_message_t *request)
{
    if (!answer || !request)
        return SIPSTACK_BADARG;
    char masq[65], port[10];
    sip_masquerade(masq, sizeof masq, port, sizeof port);
    // The transport's own port is used when sip_masquerade supplies none.
    if (!port[0] && g_sipstack.transport)
        snprintf(port, sizeof port, "%d", g_sipstack.transport->port);
    // The Record-Route order is kept, since both ends derive the dialog's route from it.
    for (int pos = 0; !osip_list_eol(&request->record_routes, pos); pos++) {
        osip_record_route_t *copy = nullptr;
        int rc = osip_record_route_clone(
            static_cast<osip_record_route_t *>(osip_list_get(&request->record_routes, pos)), &copy);
        if (rc != 0)
            return rc;
        osip_list_add(&answer->record_routes, copy, -1);
    }
    char local[49];
    sip_local_address(local, sizeof local);
    const char *host = masq[0] ? masq : local;
    const char *user = request->to && request->to->url ? request->to->url->username : nullptr;
    // Escaping keeps reserved characters in the user name from breaking the Contact URI.
    char *escaped = user ? __osip_uri_escape_userinfo(user) : nullptr;
    char contact[1024];
    if (escaped && escaped[0])
        snprintf(contact, sizeof contact, "<sip:%s@%s:%s>", escaped, host, port);
    else
        snprintf(contact, sizeof contact, "<sip:%s:%s>", host, port);
    osip_free(escaped);
    osip_via_t *via = sip_top_via(answer);
    if (!via)
        return SIPSTACK_MISSING;
    if (via->protocol && strcasecmp(via->protocol, "UDP") != 0) {
        size_t n = strlen(contact);
        if (n + strlen(";transport=") + strlen(via->protocol) < 1024)
            snprintf(contact + n - 1, sizeof contact - (n - 1), ";transport=%s>", via->protocol);
    }
    return osip_message_set_contact(answer, contact) == 0 ? 0 : SIPSTACK_NOMEM;
}

// With send set, the answer goes to the transaction and *out stays null; otherwise the caller
// receives it and the dialog is left unchanged.
int answer_invite(SipCall *call, SipDialog *dialog, int status, osip_message_t **out, int send)
{
    if (out)
        *out = nullptr;
    osip_transaction_t *tr = last_incoming_invite(call, dialog);
    if (!tr || !tr->orig_request)
        return SIPSTACK_NOTFOUND;
    bool is_2xx = status >= 200 && status <= 299;
    if (is_2xx && (!dialog || !dialog->dialog))
        return SIPSTACK_WRONGSTATE;
    // In these states the INVITE already has its final answer.
    if (tr->state == IST_COMPLETED || tr->state == IST_CONFIRMED || tr->state == IST_TERMINATED)
        return SIPSTACK_WRONGSTATE;
    osip_message_t *raw = nullptr;
    int rc = build_response_default(&raw, dialog ? dialog->dialog : nullptr, status, tr->orig_request);
    if (rc != 0)
        return rc;
    SipMessagePtr answer(raw);
    // 100 establishes no dialog and 300 upwards refuses the call, so neither gets a Contact here.
    if (status >= 101 && status <= 299) {
        rc = complete_answer_that_establish_a_dialog(answer.get(), tr->orig_request);
        if (rc != 0)
            return rc;
    }
    if (!send) {
        if (out)
            *out = answer.release();
        return 0;
    }
    if (is_2xx && dialog) {
        // Must come before the hand-over, which moves the answer away.
        dialog_store_200ok(dialog, answer.get());
        osip_dialog_set_state(dialog->dialog, DIALOG_CONFIRMED);
    }
    rc = sip_transaction_hand(tr, std::move(answer));
    sipstack_wakeup();
    return rc;
}

namespace {

int answer_subscribe(SipNotification *n, SipDialog *dialog, int status, bool establish)
{
    osip_transaction_t *tr = notification_last_subscribe(n, dialog);
    if (!tr || !tr->orig_request)
        return SIPSTACK_NOTFOUND;
    osip_message_t *raw = nullptr;
    int rc = build_response_default(&raw, dialog ? dialog->dialog : nullptr, status, tr->orig_request);
    if (rc != 0)
        return rc;
    SipMessagePtr answer(raw);
    if (establish) {
        rc = complete_answer_that_establish_a_dialog(answer.get(), tr->orig_request);
        if (rc != 0)
            return rc;
        // The first establishing answer creates the dialog. It is built from the finished answer,
        // whose To tag and Contact are set by now, and before that answer is moved to the
        // transaction.
        if (!dialog) {
            SipDialog *d = nullptr;
            rc = dialog_new_server(&d, tr->orig_request, answer.get());
            if (rc != 0)
                return rc;
            sip_list_push(n->dialogs, d);
        }
    }
    rc = sip_transaction_hand(tr, std::move(answer));
    sipstack_wakeup();
    return rc;
}

} // namespace

int insubscription_answer_1xx(SipNotification *n, SipDialog *dialog, int status)
{
    return answer_subscribe(n, dialog, status, true);
}

// Differs from the 1xx form in the establish flag: no Contact or Record-Route is added and no
// dialog is created.
int insubscription_answer_3456xx(SipNotification *n, SipDialog *dialog, int status)
{
    return answer_subscribe(n, dialog, status, false);
}

// Returns the first body that parses as SDP, which the caller frees with sdp_message_free, or
// null. Any multipart type is accepted, and its parts are tried in turn.
sdp_message_t *sipstack_get_sdp_info(osip_message_t *msg)
{
    if (!msg || !msg->content_type || !msg->content_type->type)
        return nullptr;
    const char *type = msg->content_type->type;
    const char *subtype = msg->content_type->subtype ? msg->content_type->subtype : "";
    bool multipart = strcasecmp(type, "multipart") == 0;
    if (!multipart && !(strcasecmp(type, "application") == 0 && strcasecmp(subtype, "sdp") == 0))
        return nullptr;
    for (int pos = 0; !osip_list_eol(&msg->bodies, pos); pos++) {
        auto *body = static_cast<osip_body_t *>(osip_list_get(&msg->bodies, pos));
        if (!body || !body->body)
            continue;
        // libosip2's SDP parser reads past the terminator when the last line ends in a lone CR or LF (an
        // m-line without payloads): the text it gets ends in CRLF then.
        std::string text(body->body);
        // "m=audio 0 RTP/AVP" plus a lone LF gets a CR inserted before the LF, and a lone CR gets
        // an LF appended. Text ending in CRLF or in neither character passes unchanged; the size
        // test covers a body that is just one LF.
        if (!text.empty() && text.back() == '\r')
            text.push_back('\n');
        else if (!text.empty() && text.back() == '\n' && (text.size() < 2 || text[text.size() - 2] != '\r'))
            text.insert(text.size() - 1, 1, '\r');
        sdp_message_t *sdp = nullptr;
        if (sdp_message_init(&sdp) != 0)
            return nullptr;
        if (sdp_message_parse(sdp, text.c_str()) == 0)
            return sdp;
        // A part that is not SDP is no error: its half-filled result is freed and the next body is
        // tried.
        sdp_message_free(sdp);
    }
    return nullptr;
}

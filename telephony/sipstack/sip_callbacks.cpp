// The callbacks of libosip2's transaction layer: sending what the transactions emit, keeping dialogs,
// calls, registrations, publications and subscriptions up to date, and reporting events.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "sip_api.h"
#include "sip_builder.h"
#include "sip_context.h"
#include "sip_digest.h"
#include "sip_event.h"
#include "sip_osip_util.h"
#include "sipstack_hooks.h"

namespace {

const char *tr_method(osip_transaction_t *tr)
{
    return sip_tr_method(tr);
}
bool method_is(osip_transaction_t *tr, const char *m)
{
    return strcasecmp(tr_method(tr), m) == 0;
}

// A missing or empty port means 5060, the default SIP port for UDP and TCP; "5080" gives 5080.
int port_of(const char *text)
{
    return text && text[0] ? atoi(text) : 5060;
}

// Sends one message, working out the next hop itself when host is null; the port passed in is then
// replaced as well. The protocol in the top Via picks the transport. The result is -1 when the
// message, its Via or a host is missing, or when the protocol is neither udp nor tcp; otherwise it
// is what the transport returned.
int send_cb(osip_transaction_t *tr, osip_message_t *msg, char *host, int port, int out_socket)
{
    if (!msg)
        return -1;
    // With no_101 set, a 101 answer is dropped but counted as sent, so the transaction layer does
    // not take it for a transport failure.
    if (g_sipstack.options.no_101 && MSG_IS_RESPONSE(msg) && msg->status_code == 101)
        return 0;
    osip_via_t *via = sip_top_via(msg);
    if (!via || !via->protocol)
        return -1;
    const char *h = host;
    if (!h) {
        // An answer goes back along its top Via: maddr wins over received, and received over the
        // host written in the Via. The last is often a private address behind NAT, while received
        // is where the request really came from.
        if (MSG_IS_RESPONSE(msg)) {
            const char *maddr = sip_param(&via->via_params, "maddr");
            const char *received = sip_param(&via->via_params, "received");
            h = maddr && maddr[0] ? maddr : received && received[0] ? received : via->host;
            // With rport=40112 the answer goes to port 40112, even if the Via names port 5062. An
            // rport without a value falls back to the Via's own port, then to 5060.
            const char *rport = sip_param(&via->via_params, "rport");
            port = rport && rport[0] ? atoi(rport) : port_of(via->port);
        } else {
            // Only a first Route marked lr is a next hop of its own. With a strict router, or no
            // Route at all, the request URI says where to go.
            osip_route_t *route = nullptr;
            if (osip_message_get_route(msg, 0, &route) >= 0 && route && route->url &&
                sip_has_param(&route->url->url_params, "lr")) {
                h = route->url->host;
                port = port_of(route->url->port);
            } else if (msg->req_uri) {
                const char *maddr = sip_param(&msg->req_uri->url_params, "maddr");
                h = maddr && maddr[0] ? maddr : msg->req_uri->host;
                port = port_of(msg->req_uri->port);
            }
        }
    }
    if (!h)
        return -1;
    if (strcasecmp(via->protocol, "udp") == 0)
        return udp_transport.send_message(tr, msg, h, port, out_socket);
    if (strcasecmp(via->protocol, "tcp") == 0)
        return tcp_transport.send_message(tr, msg, h, port, out_socket);
    return -1;
}

// Integer division keeps the class digit: 486 gives 4. Callers subtract 3 to get an index from 0
// (3xx) to 3 (6xx).
int class_of(int code)
{
    return code / 100;
} // 3..6

// Serves both a 3xx to 6xx answer and a REGISTER that ended without an answer. A transaction that
// matches no registration is passed over silently.
void report_registration_failure(osip_transaction_t *tr)
{
    SipRegistration *reg = nullptr;
    if (registration_find_by_transaction(tr, &reg) != 0)
        return;
    report_event(sipstack_event_init_for_reg(SIP_EVENT_REGISTRATION_FAILURE, reg, tr));
}

// Drops a dialog that was never confirmed. A confirmed one is left alone, so a refused re-INVITE
// does not tear down the running call.
void end_early_dialog(SipDialog *d)
{
    if (!d || !d->dialog || d->dialog->state != DIALOG_EARLY)
        return;
    osip_dialog_free(d->dialog);
    // This must be null before sipstack_update runs, because that pass gives id -1 to records
    // without a libosip2 dialog.
    d->dialog = nullptr;
    sipstack_update();
    d->state = SIP_DIALOG_ENDED;
}

// Tags are compared case-sensitively. A null tag matches nothing, and dialogs that have not
// learned a remote tag yet are skipped.
SipDialog *dialog_by_remote_tag(SipDialog *d, const char *tag)
{
    for (; d; d = d->next)
        if (d->dialog && d->dialog->remote_tag && tag && strcmp(d->dialog->remote_tag, tag) == 0)
            return d;
    return nullptr;
}

// Session timer from a 2xx: the value of the answer's Session-Expires, at least 90 s.
void take_session_timer(SipDialog *d, osip_message_t *request, osip_message_t *answer)
{
    if (!d || !request || !answer)
        return;
    // "x" is the compact form of Session-Expires. The timer starts only if the request asked for
    // one and the answer grants it; otherwise the dialog's old timer fields stay as they were.
    bool asked = sip_header(request, "session-expires") || sip_header(request, "x");
    const char *value = sip_header_value(answer, "session-expires");
    if (!value)
        value = sip_header_value(answer, "x");
    if (!asked || !value)
        return;
    // atoi stops at the semicolon, so "1800;refresher=uas" gives 1800.
    int length = atoi(value);
    const char *refresher = strstr(value, "refresher=");
    bool far_end = false;
    // The request was ours, so this side is the uac. "refresher=uas" hands the refresh to the far
    // end and stores 0; "refresher=uac", or no refresher at all, stores 1.
    if (refresher) {
        refresher += strlen("refresher=");
        far_end = strncasecmp(refresher, "uac", 3) != 0;
    }
    d->refresher = far_end ? 0 : 1;
    d->session_start = sipstack_time_s();
    // An answer of 60 becomes 90, while 1800 stays 1800. Text that is not a number reads as 0 and
    // also becomes 90.
    d->session_length = length < 90 ? 90 : length;
}

// Brings the dialog into line with the 2xx before the answer is reported. The record's dialog is
// confirmed in place, replaced when the To tag belongs to another far end, or created if there is
// none yet.
void on_2xx_invite(osip_transaction_t *tr, osip_message_t *sip, TransactionOwners *o)
{
    SipCall *call = o->call;
    SipDialog *d = o->dialog;
    const char *tag = sip_to_tag(sip);
    if (d && d->dialog) {
        const char *remote = d->dialog->remote_tag;
        // True when the dialog has no remote tag yet or the tags are equal. Everything else means
        // the 2xx came from a different far end than the earlier answer, as happens when a proxy
        // forks the INVITE.
        if ((!tag && !remote) || (tag && remote && strcmp(tag, remote) == 0) || (tag && !remote)) {
            osip_dialog_update_route_set_as_uac(d->dialog, sip);
            if (!remote)
                osip_dialog_update_tag_as_uac(d->dialog, sip);
            osip_dialog_set_state(d->dialog, DIALOG_CONFIRMED);
        } else {
            osip_dialog_t *fresh = nullptr;
            // The old dialog is freed only once the new one exists, so a failure here leaves the
            // record with a usable pointer.
            if (osip_dialog_init_as_uac(&fresh, sip) == 0 && fresh) {
                osip_dialog_free(d->dialog);
                d->dialog = fresh;
                // The new dialog takes its CSeq from the answer, so numbers counted in
                // pending_cseq_offset are added on top. Clearing the offset keeps it from being
                // added twice.
                fresh->local_cseq += d->pending_cseq_offset;
                d->pending_cseq_offset = 0;
                osip_dialog_set_state(fresh, DIALOG_CONFIRMED);
            }
        }
    } else if (call) {
        SipDialog *fresh = nullptr;
        if (dialog_new_client(&fresh, sip) != 0)
            return;
        osip_dialog_set_state(fresh->dialog, DIALOG_CONFIRMED);
        // The record has to be on the call's list before sipstack_update, which numbers only what
        // it reaches from the lists. The event below then finds an id on it.
        sip_list_push(call->dialogs, fresh);
        sipstack_update();
        sip_owners_attach(tr, call, fresh, nullptr, nullptr);
        d = fresh;
    }
    take_session_timer(d, tr->orig_request, sip);
    set_dialog_state(d, SIP_DIALOG_ESTABLISHED);
    report_call_event(SIP_EVENT_CALL_ANSWERED, call, d, tr);
}

// Confirms the subscription's dialog, or creates one. No event is reported if a needed dialog
// cannot be built from the answer.
void on_2xx_subscribe(osip_transaction_t *tr, osip_message_t *sip, TransactionOwners *o)
{
    SipSubscription *s = o->subscription;
    if (!s)
        return;
    // The transaction may not have a dialog attached although the subscription already lists one
    // with this To tag. Reusing it avoids a second record for the same far end.
    SipDialog *d = o->dialog ? o->dialog : dialog_by_remote_tag(s->dialogs, sip_to_tag(sip));
    if (d && d->dialog) {
        osip_dialog_update_route_set_as_uac(d->dialog, sip);
        if (!d->dialog->remote_tag)
            osip_dialog_update_tag_as_uac(d->dialog, sip);
        osip_dialog_set_state(d->dialog, DIALOG_CONFIRMED);
    } else {
        if (dialog_new_client(&d, sip) != 0)
            return;
        osip_dialog_set_state(d->dialog, DIALOG_CONFIRMED);
        sip_list_push(s->dialogs, d);
        sipstack_update();
        sip_owners_attach(tr, nullptr, d, s, nullptr);
    }
    set_dialog_state(d, SIP_DIALOG_ESTABLISHED);
    report_event(sipstack_event_init_for_subscribe(SIP_EVENT_SUBSCRIPTION_ANSWERED, s, d, tr));
}

// Shortens the period to what the server granted and never lengthens it. With a period of 3600, a
// grant of 600 is taken, but 3590 is within the 15 s margin and changes nothing. Zero and negative
// values are ignored.
void take_expires(int &period, osip_message_t *answer)
{
    int expires = sip_expires_value(answer);
    if (expires > 0 && expires < period - 15)
        period = expires;
}

// Unlinked first, so that no walk over the list meets a freed record. Callers must not touch the
// record afterwards, so events that name it are reported before this call.
void free_notification(SipNotification *n)
{
    sip_list_unlink(g_sipstack.notifications, n);
    notification_free(n);
}

// Follows the same order and the same rule for callers as free_notification.
void free_subscription(SipSubscription *s)
{
    sip_list_unlink(g_sipstack.subscriptions, s);
    subscription_free(s);
}

// Handles provisional answers to our own requests. Only INVITE and SUBSCRIBE go on to the dialog
// part, because they are the ones that can set up a dialog here; the dialog is brought up to date
// before the event goes out.
void on_1xx(int, osip_transaction_t *tr, osip_message_t *sip)
{
    learn_port_from_via(sip);
    TransactionOwners *o = sip_owners(tr);
    if (!o || !sip)
        return;
    int code = sip->status_code;
    if (method_is(tr, "OPTIONS")) {
        if (o->call)
            report_call_event(SIP_EVENT_CALL_MESSAGE_PROCEEDING, o->call, o->dialog, tr);
        else
            report_event(sipstack_event_init_for_message(SIP_EVENT_MESSAGE_PROCEEDING, tr));
        return;
    }
    bool invite = method_is(tr, "INVITE");
    bool subscribe = method_is(tr, "SUBSCRIBE");
    // A 100 only says that the next hop has the request and stops the resends. It sets up no
    // dialog, so it is reported for an INVITE and then ends the work here.
    if (invite && code == 100)
        report_call_event(SIP_EVENT_CALL_PROCEEDING, o->call, o->dialog, tr);
    if ((!invite && !subscribe) || code == 100)
        return;
    if (subscribe && !o->dialog && o->subscription)
        o->dialog = dialog_by_remote_tag(o->subscription->dialogs, sip_to_tag(sip));
    SipDialog *d = o->dialog;
    const char *tag = sip_to_tag(sip);
    if (d && d->dialog) {
        const char *remote = d->dialog->remote_tag;
        // The same To tag means the same far end, so just the route set is refreshed.
        if (remote && tag && strcmp(remote, tag) == 0) {
            osip_dialog_update_route_set_as_uac(d->dialog, sip);
        } else if (remote) {
            // A different tag means that another far end answered. The dialog is rebuilt from this
            // answer, and the old one is kept if that fails.
            osip_dialog_t *fresh = nullptr;
            if (osip_dialog_init_as_uac(&fresh, sip) == 0 && fresh) {
                osip_dialog_free(d->dialog);
                d->dialog = fresh;
            }
        } else {
            osip_dialog_update_route_set_as_uac(d->dialog, sip);
            // This is the first answer with a dialog in place but no remote tag, so the tag is
            // filled in now. Later answers are matched against it.
            osip_dialog_update_tag_as_uac(d->dialog, sip);
        }
    } else {
        SipDialog *fresh = nullptr;
        if (d) {
            // A dialog record without its libosip2 dialog takes one from the answer.
            if (osip_dialog_init_as_uac(&d->dialog, sip) != 0)
                return;
        } else {
            if (dialog_new_client(&fresh, sip) != 0)
                return;
            // The new record belongs to whichever owner the transaction has. With no owner nobody
            // would ever free it, so it is released at once and the answer goes unreported.
            if (o->call)
                sip_list_push(o->call->dialogs, fresh);
            else if (o->subscription)
                sip_list_push(o->subscription->dialogs, fresh);
            else if (o->notification)
                sip_list_push(o->notification->dialogs, fresh);
            else {
                dialog_free(fresh);
                return;
            }
            sipstack_update();
            sip_owners_attach(tr, o->call, fresh, o->subscription, o->notification);
            // The owners are read again after the attach, so that the steps below use what the
            // transaction holds now.
            o = sip_owners(tr);
            d = fresh;
        }
    }
    set_dialog_state(d, SIP_DIALOG_TRYING);
    // For an INVITE, codes 101 to 179 are reported as proceeding and everything from 180 up, 183
    // included, as ringing.
    if (invite)
        report_call_event(code < 180 ? SIP_EVENT_CALL_PROCEEDING : SIP_EVENT_CALL_RINGING, o->call, d, tr);
    else if (o->subscription)
        report_event(
            sipstack_event_init_for_subscribe(SIP_EVENT_SUBSCRIPTION_PROCEEDING, o->subscription, d, tr));
    // RINGING and PROGRESS are set after the event. Other codes, such as 182, leave the dialog at
    // TRYING.
    if (code == 180)
        set_dialog_state(d, SIP_DIALOG_RINGING);
    if (code == 183)
        set_dialog_state(d, SIP_DIALOG_PROGRESS);
    if (invite && o->call)
        call_set_expiry(o->call);
}

// Handles successful answers to our own requests. PUBLISH and REGISTER come first because their
// records are looked up by transaction and not through its owners.
void on_2xx(int, osip_transaction_t *tr, osip_message_t *sip)
{
    learn_port_from_via(sip);
    if (!sip)
        return;
    if (method_is(tr, "PUBLISH")) {
        SipPublication *pub = nullptr;
        if (publication_find_by_transaction(tr, sip, &pub) == 0) {
            take_expires(pub->period, sip);
            pub->retry_count = 0;
        }
        report_event(sipstack_event_init_for_message(SIP_EVENT_MESSAGE_ANSWERED, tr));
        return;
    }
    if (method_is(tr, "REGISTER")) {
        SipRegistration *reg = nullptr;
        if (registration_find_by_transaction(tr, &reg) != 0)
            return;
        take_expires(reg->period, sip);
        // Runs after take_expires, so an expiry given on our own Contact overrides the general one
        // from the answer.
        registration_expires_from_contacts(reg, tr, sip);
        report_event(sipstack_event_init_for_reg(SIP_EVENT_REGISTRATION_SUCCESS, reg, tr));
        // Success clears the count, so the next challenge again gets its full three tries.
        reg->retry_count = 0;
        return;
    }
    TransactionOwners *o = sip_owners(tr);
    if (!o || (!o->call && !o->subscription && !o->notification)) {
        report_event(sipstack_event_init_for_message(SIP_EVENT_MESSAGE_ANSWERED, tr));
        return;
    }
    // A success at one level clears the counts of all the owners present, since call_retry and
    // sipstack_default_action choose between the dialog's counter and its owner's.
    if (o->dialog)
        o->dialog->retry_count = 0;
    if (o->call)
        o->call->retry_count = 0;
    if (o->subscription)
        o->subscription->retry_count = 0;
    if (method_is(tr, "INVITE")) {
        on_2xx_invite(tr, sip, o);
    } else if (method_is(tr, "BYE")) {
        set_dialog_state(o->dialog, SIP_DIALOG_ENDED);
        report_call_event(SIP_EVENT_CALL_MESSAGE_ANSWERED, o->call, o->dialog, tr);
    } else if (method_is(tr, "SUBSCRIBE")) {
        on_2xx_subscribe(tr, sip, o);
    } else if (method_is(tr, "NOTIFY") && o->notification) {
        SipNotification *n = o->notification;
        // Reported before the check below, which may free the notification.
        report_event(sipstack_event_init_for_notify(SIP_EVENT_NOTIFICATION_ANSWERED, n, o->dialog, tr));
        const char *state = sip_header_value(tr->orig_request, "subscription-state");
        // Comparing ten characters also accepts parameters, as in "terminated;reason=timeout".
        // Once the far end has taken that NOTIFY, the record has no further use.
        if (state && strncasecmp(state, "terminated", 10) == 0)
            free_notification(n);
    } else if (o->call) {
        // An UPDATE can refresh the session, so its answer restarts the timer just as the 2xx of
        // an INVITE does.
        if (method_is(tr, "UPDATE") && o->dialog)
            take_session_timer(o->dialog, tr->orig_request, sip);
        report_call_event(SIP_EVENT_CALL_MESSAGE_ANSWERED, o->call, o->dialog, tr);
    } else {
        report_event(sipstack_event_init_for_message(SIP_EVENT_MESSAGE_ANSWERED, tr));
    }
}

// Reports failed answers to our own requests, then adjusts the dialog. The event goes out first,
// while the early dialog is still in place.
void on_3456xx(int, osip_transaction_t *tr, osip_message_t *sip)
{
    learn_port_from_via(sip);
    if (!sip)
        return;
    int code = sip->status_code;
    // k is added to the first event of each family, so the four events of a family must stay
    // consecutive and in class order: 302 gives 0, 486 gives 1, 503 gives 2 and 603 gives 3.
    int k = class_of(code) - 3;
    if (k < 0 || k > 3)
        return;
    if (method_is(tr, "PUBLISH")) {
        report_event(sipstack_event_init_for_message(SIP_EVENT_MESSAGE_REDIRECTED + k, tr));
        return;
    }
    if (method_is(tr, "REGISTER")) {
        // Registrations have a single failure event, so the class of the code is not passed on
        // separately.
        report_registration_failure(tr);
        return;
    }
    TransactionOwners *o = sip_owners(tr);
    bool invite = method_is(tr, "INVITE");
    bool subscribe = method_is(tr, "SUBSCRIBE");
    if (o && invite && o->call)
        report_call_event(SIP_EVENT_CALL_REDIRECTED + k, o->call, o->dialog, tr);
    else if (o && method_is(tr, "NOTIFY") && o->notification)
        report_event(sipstack_event_init_for_notify(SIP_EVENT_NOTIFICATION_REDIRECTED + k, o->notification,
                                                    o->dialog, tr));
    else if (o && subscribe && o->subscription)
        report_event(sipstack_event_init_for_subscribe(SIP_EVENT_SUBSCRIPTION_REDIRECTED + k, o->subscription,
                                                       o->dialog, tr));
    else if (o && o->call)
        report_call_event(SIP_EVENT_CALL_MESSAGE_REDIRECTED + k, o->call, o->dialog, tr);
    else
        report_event(sipstack_event_init_for_message(SIP_EVENT_MESSAGE_REDIRECTED + k, tr));
    // A failed BYE, INFO or other request inside a dialog does not change the dialog's state; only
    // INVITE and SUBSCRIBE reach this part.
    if (o && (invite || subscribe) && o->dialog) {
        SipDialog *d = o->dialog;
        end_early_dialog(d);
        if (k == 0) {
            // A redirected re-INVITE still has its confirmed dialog here and keeps its state.
            if (!d->dialog)
                set_dialog_state(d, SIP_DIALOG_REDIRECTED);
        } else if (code == 401 || code == 407) {
            set_dialog_state(d, SIP_DIALOG_AUTH_REQUIRED);
        } else {
            // The three error states must also be consecutive: 486 adds 0, 503 adds 1 and 603 adds
            // 2.
            set_dialog_state(d, SIP_DIALOG_CLIENT_ERROR + (k - 1));
        }
    }
}

// Follows the answers this side sends to incoming requests and mirrors their class in the dialog
// state.
void on_status_sent(int, osip_transaction_t *tr, osip_message_t *sip)
{
    if (!sip)
        return;
    TransactionOwners *o = sip_owners(tr);
    if (!o)
        return;
    int code = sip->status_code;
    if (code < 200) {
        set_dialog_state(o->dialog, SIP_DIALOG_TRYING);
        return;
    }
    if (code < 300) {
        set_dialog_state(o->dialog, SIP_DIALOG_ESTABLISHED);
        return;
    }
    int k = class_of(code) - 3;
    static const int states[4] = {SIP_DIALOG_REDIRECTED, SIP_DIALOG_CLIENT_ERROR, SIP_DIALOG_SERVER_ERROR,
                                  SIP_DIALOG_GLOBAL_FAILURE};
    if (k >= 0 && k <= 3)
        set_dialog_state(o->dialog, states[k]);
    // Refusing one of these ends a dialog that is still early.
    if (method_is(tr, "INVITE") || method_is(tr, "SUBSCRIBE")) {
        end_early_dialog(o->dialog);
        // The call is reported closed only when the refused INVITE is the one recorded as
        // in_invite. Refusing a later re-INVITE leaves the call open.
        if (o->call && o->call->in_invite == tr)
            report_call_event(SIP_EVENT_CALL_CLOSED, o->call, o->dialog, tr);
    }
}

// A CANCEL whose transaction has no call and dialog attached is not reported.
void on_cancel_received(int, osip_transaction_t *tr, osip_message_t *)
{
    TransactionOwners *o = sip_owners(tr);
    if (o && o->call && o->dialog)
        report_call_event(SIP_EVENT_CALL_CANCELLED, o->call, o->dialog, tr);
}

void on_register_received(int, osip_transaction_t *tr, osip_message_t *)
{
    report_event(sipstack_event_init_for_message(SIP_EVENT_MESSAGE_NEW, tr));
}

// Sorts incoming requests by owner. Without an owner they are reported as plain messages. A call's
// BYE gets no new-message event here, a notification reports only SUBSCRIBE, and a subscription
// reports only NOTIFY.
void on_request_received(int, osip_transaction_t *tr, osip_message_t *sip)
{
    TransactionOwners *o = sip_owners(tr);
    if (!o || (!o->call && !o->notification && !o->subscription)) {
        report_event(sipstack_event_init_for_message(SIP_EVENT_MESSAGE_NEW, tr));
        return;
    }
    if (o->call) {
        if (!sip || !MSG_IS_BYE(sip))
            report_call_event(SIP_EVENT_CALL_MESSAGE_NEW, o->call, o->dialog, tr);
    } else if (o->notification) {
        if (sip && MSG_IS_SUBSCRIBE(sip))
            report_event(sipstack_event_init_for_notify(SIP_EVENT_IN_SUBSCRIPTION_NEW, o->notification,
                                                        o->dialog, tr));
    } else if (o->subscription) {
        if (sip && MSG_IS_NOTIFY(sip))
            report_event(sipstack_event_init_for_subscribe(SIP_EVENT_SUBSCRIPTION_NOTIFY, o->subscription,
                                                           o->dialog, tr));
    }
}

// Default for callback types that need no work.
void on_nothing(int, osip_transaction_t *, osip_message_t *) {}

// Runs when a transaction ends. Each one is taken off libosip2's list, but only outgoing
// non-INVITE transactions go on to failure reports and to freeing finished subscriptions and
// notifications.
void on_killed(int type, osip_transaction_t *tr)
{
    if (!tr)
        return;
    if (g_sipstack.osip)
        osip_remove_transaction(g_sipstack.osip, tr);
    bool answered = tr->last_response != nullptr;
    // A REGISTER that ends without any answer has timed out; answered ones were already reported
    // by on_2xx or on_3456xx.
    if (type == OSIP_NICT_KILL_TRANSACTION && method_is(tr, "REGISTER") && !answered)
        report_registration_failure(tr);
    if (type != OSIP_NICT_KILL_TRANSACTION)
        return;
    TransactionOwners *o = sip_owners(tr);
    int code = sip_tr_answer_code(tr);
    if (o && o->notification) {
        SipNotification *n = o->notification;
        if (!method_is(tr, "NOTIFY"))
            return;
        if (!answered) {
            report_event(
                sipstack_event_init_for_notify(SIP_EVENT_NOTIFICATION_REQUESTFAILURE, n, o->dialog, tr));
            free_notification(n);
        } else if (code >= 300 && code != 401 && code != 407) {
            // A final refusal such as 481 ends the notification. After 401 or 407 the record
            // stays, because the NOTIFY can be sent again with credentials.
            free_notification(n);
        } else if (code >= 200 && code <= 299 && n->state == SIP_SUBSCRIPTION_TERMINATED) {
            // The final NOTIFY has been accepted and the subscription is over.
            free_notification(n);
        }
        return;
    }
    if (o && o->subscription) {
        SipSubscription *s = o->subscription;
        if (!method_is(tr, "SUBSCRIBE"))
            return;
        // Below 200 means that no final answer came, even if a provisional one did. The event is
        // reported before the record is freed.
        if (code < 200) {
            report_event(
                sipstack_event_init_for_subscribe(SIP_EVENT_SUBSCRIPTION_REQUESTFAILURE, s, o->dialog, tr));
            free_subscription(s);
        } else if (code == 401 || code == 407) {
            // left to the automatic actions
        } else {
            const char *expires = sip_header_value(tr->orig_request, "expires");
            // "Expires: 0" asked to unsubscribe, so any final answer except a challenge ends the
            // record.
            if (expires && strcmp(expires, "0") == 0)
                free_subscription(s);
        }
        return;
    }
    if (o && o->call) {
        if (!answered)
            report_call_event(SIP_EVENT_CALL_MESSAGE_REQUESTFAILURE, o->call, o->dialog, tr);
        return;
    }
    // REGISTER is left out because its timeout was reported above.
    if (!answered && !method_is(tr, "REGISTER"))
        report_event(sipstack_event_init_for_message(SIP_EVENT_MESSAGE_REQUESTFAILURE, tr));
}

// When an outgoing NOTIFY or SUBSCRIBE cannot be sent, its record is freed without an event. Other
// transaction types and methods are left alone.
void on_transport_error(int type, osip_transaction_t *tr, int)
{
    if (type != OSIP_NICT_TRANSPORT_ERROR || !tr)
        return;
    TransactionOwners *o = sip_owners(tr);
    if (!o)
        return;
    if (o->notification && method_is(tr, "NOTIFY"))
        free_notification(o->notification);
    else if (o->subscription && method_is(tr, "SUBSCRIBE"))
        free_subscription(o->subscription);
}

} // namespace

// Takes the period from the Contact in the answer that carries this registration's own line
// parameter. A registrar may list the bindings of other devices too, and their expiry must not be
// used. The request must have had exactly one Contact.
int registration_expires_from_contacts(SipRegistration *reg, osip_transaction_t *tr, osip_message_t *answer)
{
    if (!reg || !tr || !tr->orig_request || !answer)
        return SIPSTACK_BADARG;
    if (osip_list_size(&tr->orig_request->contacts) != 1)
        return SIPSTACK_FAILED;
    // Starting at -1 keeps "no matching Contact with an expiry" apart from a real value of 0. With
    // several matches the longest counts.
    int best = -1;
    for (int pos = 0; !osip_list_eol(&answer->contacts, pos); pos++) {
        auto *c = static_cast<osip_contact_t *>(osip_list_get(&answer->contacts, pos));
        if (!c || !c->url)
            continue;
        const char *line = sip_param(&c->url->url_params, "line");
        if (!line || strcasecmp(line, reg->line) != 0)
            continue;
        const char *expires = sip_param(&c->gen_params, "expires");
        if (expires && atoi(expires) > best)
            best = atoi(expires);
    }
    if (best < 0)
        return SIPSTACK_NOTFOUND;
    // Unlike take_expires this can also raise the period: with 3600 set, 7200 and 600 are both
    // taken, while 3590 lies within the margin and is ignored.
    if (best < reg->period - 15 || best > reg->period)
        reg->period = best;
    return 0;
}

int cb_snd_message(osip_transaction_t *tr, osip_message_t *msg, char *host, int port, int out_socket)
{
    return send_cb(tr, msg, host, port, out_socket);
}

// Sends outside any transaction, so libosip2 does not repeat the message;
// sipstack_retransmit_lost200ok does its own repeats. The null host makes send_cb take the
// destination from the message.
int sipstack_send_direct(osip_message_t *msg)
{
    return send_cb(nullptr, msg, nullptr, 0, -1);
}

// Connects the handlers above to libosip2. An event type that is not in one of the lists below
// keeps on_nothing.
int register_transaction_callbacks(osip_t *osip)
{
    sipstack_new_client_nonce();
    osip_set_cb_send_message(osip, cb_snd_message);
    // This has to come first, as it would otherwise overwrite the real handlers set below.
    for (int type = 0; type < OSIP_MESSAGE_CALLBACK_COUNT; type++)
        osip_set_message_callback(osip, type, on_nothing);
    const int k1xx[] = {OSIP_ICT_STATUS_1XX_RECEIVED, OSIP_NICT_STATUS_1XX_RECEIVED};
    const int k2xx[] = {OSIP_ICT_STATUS_2XX_RECEIVED, OSIP_NICT_STATUS_2XX_RECEIVED};
    const int kfail[] = {OSIP_ICT_STATUS_3XX_RECEIVED,  OSIP_ICT_STATUS_4XX_RECEIVED,
                         OSIP_ICT_STATUS_5XX_RECEIVED,  OSIP_ICT_STATUS_6XX_RECEIVED,
                         OSIP_NICT_STATUS_3XX_RECEIVED, OSIP_NICT_STATUS_4XX_RECEIVED,
                         OSIP_NICT_STATUS_5XX_RECEIVED, OSIP_NICT_STATUS_6XX_RECEIVED};
    // These are server transactions, where the status is one this side has sent; the lists above
    // are for answers received.
    const int ksent[] = {OSIP_IST_STATUS_1XX_SENT,  OSIP_IST_STATUS_2XX_SENT,  OSIP_IST_STATUS_3XX_SENT,
                         OSIP_IST_STATUS_4XX_SENT,  OSIP_IST_STATUS_5XX_SENT,  OSIP_IST_STATUS_6XX_SENT,
                         OSIP_NIST_STATUS_1XX_SENT, OSIP_NIST_STATUS_2XX_SENT, OSIP_NIST_STATUS_3XX_SENT,
                         OSIP_NIST_STATUS_4XX_SENT, OSIP_NIST_STATUS_5XX_SENT, OSIP_NIST_STATUS_6XX_SENT};
    const int kreq[] = {OSIP_NIST_BYE_RECEIVED,       OSIP_NIST_OPTIONS_RECEIVED,
                        OSIP_NIST_INFO_RECEIVED,      OSIP_NIST_NOTIFY_RECEIVED,
                        OSIP_NIST_SUBSCRIBE_RECEIVED, OSIP_NIST_UNKNOWN_REQUEST_RECEIVED};
    for (int t : k1xx)
        osip_set_message_callback(osip, t, on_1xx);
    for (int t : k2xx)
        osip_set_message_callback(osip, t, on_2xx);
    for (int t : kfail)
        osip_set_message_callback(osip, t, on_3456xx);
    for (int t : ksent)
        osip_set_message_callback(osip, t, on_status_sent);
    for (int t : kreq)
        osip_set_message_callback(osip, t, on_request_received);
    osip_set_message_callback(osip, OSIP_NIST_CANCEL_RECEIVED, on_cancel_received);
    osip_set_message_callback(osip, OSIP_NIST_REGISTER_RECEIVED, on_register_received);
    for (int t = 0; t < OSIP_KILL_CALLBACK_COUNT; t++)
        osip_set_kill_transaction_callback(osip, t, on_killed);
    for (int t = 0; t < OSIP_TRANSPORT_ERROR_CALLBACK_COUNT; t++)
        osip_set_transport_error_callback(osip, t, on_transport_error);
    return 0;
}

// Event processing: credentials asked for and accepted, registration success and failure.
#include <cstdlib>
#include <cstring>
#include <string>

#include "sal_events.h"
#include "sal_internal.h"
#include "sipstack/sip_operations.h"
#include "sipstack/sip_stack.h"
#include "ua_log.h"

namespace {

// Doubling an expiry that the server refuses without saying what it wants stops here.
const int kMaxExpires = 86400;

// A null message counts as a missing header, which lets sal_registration_success pass ev->request
// unchecked.
const char *header_value(osip_message_t *msg, const char *name)
{
    osip_header_t *h = nullptr;
    if (msg == nullptr)
        return nullptr;
    osip_message_header_get_byname(msg, name, 0, &h);
    return h != nullptr ? h->hvalue : nullptr;
}

} // namespace

// Keeps the event on the op until credentials arrive and returns 0 so that the caller does not
// free it. On the early exits it returns 1 and the event stays the caller's.
int sal_auth_requested(Sal *sal, SipEvent *ev)
{
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr) {
        ua_warning("No operation associated with this authentication !");
        return 1;
    }
    const char *realm = nullptr, *username = nullptr;
    if (sal_get_auth_data(ev, false, &realm, &username) != 0)
        return 1;
    // An op holds at most one pending event and is listed in pending_auths once. A second
    // challenge therefore frees the older event and does not append the op again.
    if (op->pending_auth != nullptr) {
        if (op->pending_auth != ev)
            sipstack_event_free(op->pending_auth);
    } else {
        sal->pending_auths = ms_list_append(sal->pending_auths, op);
    }
    op->pending_auth = ev;
    sal_store_status(op, ev);
    sal->callbacks.auth_requested(op, realm, username);
    return 0;
}

void sal_auth_ok(Sal *sal, SipEvent *ev)
{
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr) {
        ua_warning("No operation associated with this authentication_ok!");
        return;
    }
    // The event kept by sal_auth_requested is freed here. Field and list change together, as
    // sal_auth_requested takes a non-null pending_auth to mean that the op is already listed.
    if (op->pending_auth != nullptr) {
        sipstack_event_free(op->pending_auth);
        op->pending_auth = nullptr;
        sal->pending_auths = sal_list_drop(sal->pending_auths, op);
    }
    const char *realm = nullptr, *username = nullptr;
    // Successes that carry no authentication data end here, without an auth_success callback.
    if (sal_get_auth_data(ev, true, &realm, &username) != 0)
        return;
    sal_store_status(op, ev);
    sal->callbacks.auth_success(op, realm, username);
}

void sal_registration_success(Sal *sal, SipEvent *ev)
{
    SalOp *op = sal_find_register(sal, ev->rid);
    if (op == nullptr) {
        ua_error("Receiving register response for unknown operation");
        return;
    }
    // The expiry is read from our own request: zero or none means that we asked to unregister,
    // reported with false.
    const char *expires = header_value(ev->request, "expires");
    if (expires == nullptr || atoi(expires) == 0) {
        sal->callbacks.register_success(op, false);
        return;
    }
    // When another REGISTER with a corrected contact follows, success is not reported yet.
    if (sal_register_again_with_updated_contact(op, ev->request, ev->response))
        return;
    sal->callbacks.register_success(op, true);
}

int sal_registration_failure(Sal *sal, SipEvent *ev)
{
    SalOp *op = sal_find_register(sal, ev->rid);
    if (op == nullptr) {
        ua_error("Receiving register failure for unknown operation");
        return 1;
    }
    // No response at all is treated as 408, which ends up as SalErrorNoResponse below.
    int code = ev->response != nullptr ? ev->response->status_code : 408;
    const char *phrase = ev->response != nullptr ? osip_message_get_reason_phrase(ev->response) : nullptr;
    std::string text = phrase != nullptr ? phrase : "";
    if (code == 401 || code == 407)
        return sal_auth_requested(sal, ev);
    // 423 means that the expiry was too short. With 600 on the op, a Min-Expires of 1800 gives
    // 1800; without that header 600 doubles to 1200, and 0 becomes 60.
    if (code == 423) {
        const char *min = header_value(ev->response, "min-expires");
        int wanted = min != nullptr ? atoi(min) : 0;
        int expires = op->expires;
        if (min != nullptr && wanted > 0) {
            if (wanted > expires)
                expires = wanted;
        } else {
            expires = expires > 0 ? expires * 2 : 60;
        }
        // Doubling ends at the cap: 50000 would become 100000, so nothing is sent and the failure
        // is reported.
        if (expires <= kMaxExpires && (expires != op->expires || min != nullptr)) {
            op->expires = expires;
            SipStackLockGuard guard;
            osip_message_t *msg = nullptr;
            sipstack_register_build_register(op->rid, op->expires, &msg);
            int sent = msg != nullptr ? sipstack_register_send_register(op->rid, msg) : -1;
            // Released here because the code below can reach the core's callback.
            guard.unlock();
            if (sent == 0)
                return 1;
            // The stack gives up on this registration: without a report it would stay in progress.
        }
        // The server keeps refusing: reported like any other failure.
    }
    // Set before the new attempt below, so that the attempt is made with it.
    if (code == 606)
        op->masquerade_via = true;
    if (ev->response != nullptr && sal_register_again_with_updated_contact(op, ev->request, ev->response))
        return 1;
    // Codes other than 403 and 408 stay unknown to the core, which still gets the number and the
    // phrase.
    SalError error = SalErrorUnknown;
    SalReason reason = SalReasonUnknown;
    if (code == 403) {
        error = SalErrorFailure;
        reason = SalReasonForbidden;
    } else if (code == 408) {
        error = SalErrorNoResponse;
    }
    op->status_code = code;
    sal->callbacks.register_failure(op, error, reason, text.c_str(), code);
    return 1;
}

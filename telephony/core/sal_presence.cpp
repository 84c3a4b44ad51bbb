// Presence: the client has no buddy list, so presence subscriptions and publications are refused. Incoming
// SUBSCRIBEs reach the core, which may accept or decline them; every other presence event is only logged.
#include "sal_events.h"
#include "sal_internal.h"
#include "sip_api.h"
#include "sip_event.h"
#include "ua_log.h"

namespace {

int presence_unsupported(const char *what) {
    ua_warning("%s: presence is not supported", what);
    return -1;
}

int answer_subscribe(SalOp *op, int status) {
    if (op->tid <= 0) return -1;
    sal_stack_lock();
    int rc = insubscription_send_answer(op->tid, status, nullptr);
    sal_stack_unlock();
    return rc == 0 ? 0 : -1;
}

}  // namespace

void sal_out_subscription_closed(Sal *, SipEvent *ev) { ua_message("Subscription closed, sid=%i", ev->sid); }
void sal_subscription_answered(Sal *, SipEvent *) {}
void sal_presence_notify(Sal *, SipEvent *ev) { ua_message("Presence NOTIFY ignored, sid=%i", ev->sid); }

void sal_incoming_subscription(Sal *sal, SipEvent *ev) {
    if (ev->request == nullptr) return;
    SalOp *op = sal_op_new(sal);
    if (op == nullptr) return;
    op->nid = ev->nid > 0 ? ev->nid : -1;
    op->did = ev->did > 0 ? ev->did : -1;
    op->tid = ev->tid > 0 ? ev->tid : -1;
    char *from = nullptr;
    if (ev->request->from != nullptr && osip_from_to_str(ev->request->from, &from) == 0) sal_op_set_from(op, from);
    osip_free(from);
    if (ev->request->call_id != nullptr) osip_call_id_clone(ev->request->call_id, &op->call_id);
    sal->in_subscribes = ms_list_append(sal->in_subscribes, op);
    sal->callbacks.subscribe_received(op, op->from != nullptr ? op->from : "");
}

void sal_incoming_subscription_closed(Sal *sal, SipEvent *ev) {
    SalOp *op = sal_find_op(sal, ev);
    if (op == nullptr) return;
    if (sal->callbacks.subscribe_closed != nullptr) sal->callbacks.subscribe_closed(op, op->from);
}

extern "C" {

int sal_subscribe_presence(SalOp *, const char *, const char *) { return presence_unsupported("sal_subscribe_presence"); }
int sal_unsubscribe(SalOp *) { return presence_unsupported("sal_unsubscribe"); }
int sal_subscribe_accept(SalOp *op) { return answer_subscribe(op, 202); }
int sal_subscribe_decline(SalOp *op) { return answer_subscribe(op, 401); }
int sal_notify_presence(SalOp *, SalPresenceStatus, const char *) { return presence_unsupported("sal_notify_presence"); }
int sal_notify_close(SalOp *) { return presence_unsupported("sal_notify_close"); }
int sal_publish(SalOp *, const char *, const char *, SalPresenceStatus) { return presence_unsupported("sal_publish"); }

}  // extern "C"

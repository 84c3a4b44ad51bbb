// Placeholder bodies of the SAL operations that are not built yet: each fails or does nothing.
#include "sal.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>

extern "C" {

// calloc makes every field zero, false or null; only the settings with another default are written
// below. Gives null when memory runs out.
Sal *sal_init(void) {
    Sal *sal = static_cast<Sal *>(calloc(1, sizeof(Sal)));
    if (sal == nullptr) return nullptr;
    sal->keepalive_period = 30;
    sal->use_rports = true;
    sal->use_101 = true;
    sal->verify_server_certs = true;
    return sal;
}
// Accepts null. The user pointer is not freed, as it belongs to the caller. Ops keep a plain
// pointer to their Sal, so they must not use it after this.
void sal_uninit(Sal *sal) {
    if (sal == nullptr) return;
    free(sal->root_ca);
    free(sal);
}
// Copies the whole table, so the caller's may go away afterwards; it must not be null.
void sal_set_callbacks(Sal *sal, const SalCallbacks *callbacks) { sal->callbacks = *callbacks; }
void sal_set_user_pointer(Sal *sal, void *user_pointer) { sal->user_pointer = user_pointer; }
void *sal_get_user_pointer(const Sal *sal) { return sal->user_pointer; }
void sal_use_session_timers(Sal *sal, int expires) { sal->session_expires = expires; }
void sal_use_rport(Sal *sal, bool use_rports) { sal->use_rports = use_rports; }
void sal_use_101(Sal *sal, bool use_101) { sal->use_101 = use_101; }
void sal_reuse_authorization(Sal *sal, bool reuse) { sal->reuse_authorization = reuse; }
// The path is dropped, so root_ca keeps the null from calloc, which free accepts in sal_uninit.
void sal_set_root_ca(Sal *, const char *) {}
void sal_verify_server_certificates(Sal *sal, bool verify) { sal->verify_server_certs = verify; }
void sal_set_keepalive_period(Sal *sal, int period_ms) { sal->keepalive_period = period_ms; }
void sal_use_one_matching_codec_policy(Sal *sal, bool one) { sal->one_matching_codec = one; }
void sal_use_double_registrations(Sal *sal, bool enabled) { sal->double_reg = enabled; }
void sal_set_user_agent(Sal *, const char *) {}
void sal_set_brand_tag(Sal *, const char *) {}
void sal_set_second_tag(Sal *, const char *) {}
// Fails whatever the port or transport, so a caller learns that nothing is listening.
int sal_listen_port(Sal *, const char *, int, SalTransport, int) { return -1; }
// Succeeds, since sal_listen_port opened nothing.
int sal_unlisten_ports(Sal *) { return 0; }
int sal_iterate(Sal *) { return 0; }
int sal_process_event(Sal *, struct SipEvent *) { return 1; }
// The same text whatever the int argument. It needs 12 bytes with its end mark; a smaller buffer
// gets a cut but terminated text, and one of size 0 is left alone.
void sal_get_default_local_ip(Sal *, int, char *ip, size_t iplen) {
    if (iplen > 0) snprintf(ip, iplen, "%s", "192.168.1.1");
}
// Null is the empty MsList, so callers can walk the result without a special case.
MsList *sal_get_pending_auths(Sal *) { return nullptr; }

SalOp *sal_op_new(Sal *sal) {
    SalOp *op = static_cast<SalOp *>(calloc(1, sizeof(SalOp)));
    op->root = sal;
    // The ids start at -1 because the zero from calloc could be read as an id; sal_register takes
    // a rid of -1 as "not registered yet".
    op->cid = op->did = op->tid = op->rid = op->sid = op->nid = -1;
    op->sdp_offering = true;
    return op;
}
// Frees the struct alone: the text setters below store nothing, so there are no strings to
// release, and the user pointer stays the caller's.
void sal_op_release(SalOp *op) { free(op); }
// This and the next four setters drop their text, so the matching getters give null for an op
// fresh from sal_op_new.
void sal_op_set_contact(SalOp *, const char *) {}
void sal_op_set_route(SalOp *, const char *) {}
void sal_op_set_from(SalOp *, const char *) {}
void sal_op_set_to(SalOp *, const char *) {}
void sal_op_set_network_origin(SalOp *, const char *) {}
void sal_op_set_user_pointer(SalOp *op, void *user_pointer) { op->user_pointer = user_pointer; }
const char *sal_op_get_contact(const SalOp *op) { return op->contact; }
const char *sal_op_get_route(const SalOp *op) { return op->route; }
const char *sal_op_get_from(const SalOp *op) { return op->from; }
const char *sal_op_get_to(const SalOp *op) { return op->to; }
const char *sal_op_get_network_origin(const SalOp *op) { return op->origin; }
const char *sal_op_get_remote_ua(const SalOp *op) { return op->remote_ua; }
void *sal_op_get_user_pointer(const SalOp *op) { return op->user_pointer; }
Sal *sal_op_get_sal(const SalOp *op) { return op->root; }
// Hands out the op's own pointer, not a copy; null on a fresh op.
SalMediaDescription *sal_op_get_remote_media_description(const SalOp *op) { return op->remote_media; }
bool sal_op_get_auto_answer_asked(const SalOp *op) { return op->auto_answer_asked; }
int sal_op_get_status_code(const SalOp *op) { return op->status_code; }

// Starting, accepting or updating a call fails, while declining, ringing and terminating report
// success because there is no call to act on.
int sal_call(SalOp *, const char *, const char *) { return -1; }
int sal_call_accept(SalOp *) { return -1; }
int sal_call_decline(SalOp *, SalReason, const char *) { return 0; }
int sal_call_notify_ringing(SalOp *, bool) { return 0; }
// Unlike its neighbours it looks at the op, and gives -1 for null.
int sal_call_terminate(SalOp *op) { return op == nullptr ? -1 : 0; }
int sal_call_update(SalOp *, const char *) { return -1; }
// Null on a fresh op, since sal_process_offer_answer below computes nothing.
SalMediaDescription *sal_call_get_final_media_description(SalOp *op) { return op->result; }
int sal_call_set_local_media_description(SalOp *, SalMediaDescription *) { return 0; }
SalOp *sal_call_get_replaces(SalOp *) { return nullptr; }
int sal_call_take_referral(SalOp *, SalOp *) { return 0; }
int sal_call_notify_refer_state(SalOp *, SalOp *) { return -1; }

// Registering fails, but unregistering gives 0, as there is no binding to remove.
int sal_register(SalOp *, const char *, const char *, int) { return -1; }
int sal_unregister(SalOp *) { return 0; }
int sal_ping(SalOp *, const char *, const char *) { return -1; }
int sal_op_authenticate(SalOp *, const SalAuthInfo *) { return 0; }
void sal_op_cancel_authentication(SalOp *) {}
// Realm and username are not written, so the caller must check the result before reading them.
int sal_op_get_auth_requested(SalOp *, const char **, const char **) { return -1; }

// All presence operations from here to sal_publish fail with -1.
int sal_subscribe_presence(SalOp *, const char *, const char *) { return -1; }
int sal_unsubscribe(SalOp *) { return -1; }
int sal_subscribe_accept(SalOp *) { return -1; }
int sal_subscribe_decline(SalOp *) { return -1; }
int sal_notify_presence(SalOp *, SalPresenceStatus, const char *) { return -1; }
int sal_notify_close(SalOp *) { return -1; }
int sal_publish(SalOp *, const char *, const char *, SalPresenceStatus) { return -1; }

void sal_process_offer_answer(Sal *, SalOp *) {}

}  // extern "C"

// Shared pieces of the SAL modules: text ownership, op look-up, credentials, SDP attachment and the
// received-address helpers. Not for users of the SAL.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <osipparser2/osip_message.h>

#include "sal.h"

struct SipEvent;

// Replaces *dst by a copy of src (null clears).
void sal_assign_text(char **dst, const char *src);

// Removes data from the list when it is there (quietly otherwise).
MsList *sal_list_drop(MsList *list, void *data);

// Every call into the stack is made holding the stack lock (SipStackLockGuard, released with unlock()
// before a callback runs); callbacks never run with it held.

// Op look-up for an event: by cid, rid, sid, nid, else by the Call-ID of its answer.
SalOp *sal_find_op(Sal *sal, const struct SipEvent *ev);
SalOp *sal_find_call(Sal *sal, int cid);
SalOp *sal_find_register(Sal *sal, int rid);
SalOp *sal_find_other(Sal *sal, const osip_message_t *answer);
// Copies the answer's status code into op->status_code when the event has an answer.
void sal_store_status(SalOp *op, const struct SipEvent *ev);

// Attaches an SDP message as body (Content-Type application/sdp, Content-Length).
void sal_set_sdp(osip_message_t *msg, sdp_message_t *sdp);
// Attaches the SDP of a description; logs "Fail to print sdp message !" when it gives none.
void sal_set_sdp_from_desc(osip_message_t *msg, const SalMediaDescription *desc);
// Replaces every Contact of the message by the given text.
void sal_replace_contact(osip_message_t *msg, const char *contact);
// Adds the session-timer pair when the context asks for it.
void sal_add_session_timer(Sal *sal, osip_message_t *msg);
// Route fix before a call, a ping or a subscription.
void sal_fix_route(SalOp *op);
// Reads the SDP of a message into a new description (null when the message has none).
SalMediaDescription *sal_read_sdp(osip_message_t *msg);

// Credentials: push to the stack's list, pop unless reuse_authorization.
void sal_push_auth_info(const SalAuthInfo *info);
void sal_pop_auth_info(Sal *sal);
// Realm and user name of an event: of its answer's challenge, or (from_request) of the credentials its
// request carried; 0 or -1. Texts are the message's own.
int sal_get_auth_data(const struct SipEvent *ev, bool from_request, const char **realm,
                      const char **username);

// Received address of an answer's top Via; 0 or -1.
int sal_extract_received_rport(const osip_message_t *msg, char *host, size_t host_size, int *port,
                               SalTransport *transport);
void sal_update_contact_from_response(SalOp *op, const osip_message_t *answer);
bool sal_fix_message_contact(SalOp *op, osip_message_t *request, const osip_message_t *answer);
// Re-REGISTER with the learned contact (double registrations only); true when a new REGISTER was sent.
bool sal_register_again_with_updated_contact(SalOp *op, const osip_message_t *request,
                                             const osip_message_t *answer);

// Transfer-progress NOTIFY in the op's dialog; -1 when it cannot be built.
int sal_send_refer_notify(SalOp *op, const char *body, bool final_state);

// Nonzero when a NOTIFY may be answered 200: it is no presence NOTIFY, has no body, or its presence
// document reads. The stack answers the others 400.
int sal_presence_notify_acceptable(const osip_message_t *notify);

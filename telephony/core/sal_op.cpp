// SalOp: creation, accessors, look-up by stack ids, and release.
#include <cstdlib>
#include <cstring>

#include "sal_internal.h"
#include "sipstack/sip_operations.h"
#include "sipstack/sip_stack.h"
#include "ua_log.h"

// Keeps the record of each SIP operation and finds it again when the stack reports an event. An op
// starts with its stack ids at -1, gets its texts through the setters, and sits on a list of its
// Sal that the look-ups search by id or by Call-ID. Release takes the op off those lists before
// freeing what it owns, so a later event cannot reach it. Text setters copy their argument;
// getters lend the op's own memory.
void sal_assign_text(char **dst, const char *src)
{
    // Copied before the old text is freed, so src may be *dst itself, as in sal_op_set_from(op,
    // sal_op_get_from(op)).
    char *copy = src != nullptr ? strdup(src) : nullptr;
    free(*dst);
    *dst = copy;
}

MsList *sal_list_drop(MsList *list, void *data)
{
    return ms_list_find(list, data) != nullptr ? ms_list_remove(list, data) : list;
}

// The member pointer lets one loop serve cid, rid, sid and nid. Pass a real id: -1 marks an unset
// one and would match the first op on the list that lacks it.
static SalOp *find_by(MsList *list, int SalOp::*field, int id)
{
    for (MsList *it = list; it != nullptr; it = it->next) {
        SalOp *op = static_cast<SalOp *>(it->data);
        if (op->*field == id)
            return op;
    }
    return nullptr;
}

SalOp *sal_find_call(Sal *sal, int cid)
{
    return find_by(sal->calls, &SalOp::cid, cid);
}
SalOp *sal_find_register(Sal *sal, int rid)
{
    return find_by(sal->registers, &SalOp::rid, rid);
}

// Serves answers that carry no id an op is filed under, such as those to a PUBLISH. Ops without a
// Call-ID are skipped; osip_call_id_match gives 0 for equal.
SalOp *sal_find_other(Sal *sal, const osip_message_t *answer)
{
    if (answer == nullptr)
        return nullptr;
    if (answer->call_id == nullptr) {
        ua_error("There is no call-id in this response !");
        return nullptr;
    }
    for (MsList *it = sal->other_transactions; it != nullptr; it = it->next) {
        SalOp *op = static_cast<SalOp *>(it->data);
        if (op->call_id != nullptr && osip_call_id_match(op->call_id, answer->call_id) == 0)
            return op;
    }
    return nullptr;
}

SalOp *sal_find_op(Sal *sal, const SipEvent *ev)
{
    // The first positive id decides alone. An event with cid 5 and rid 2 is looked up among the
    // calls, and when no call has cid 5 the result is null; the registers are not tried.
    if (ev->cid > 0)
        return sal_find_call(sal, ev->cid);
    if (ev->rid > 0)
        return sal_find_register(sal, ev->rid);
    if (ev->sid > 0) {
        SalOp *op = find_by(sal->out_subscribes, &SalOp::sid, ev->sid);
        if (op == nullptr)
            ua_message("No op for sid %i", ev->sid);
        return op;
    }
    if (ev->nid > 0)
        return find_by(sal->in_subscribes, &SalOp::nid, ev->nid);
    if (ev->response != nullptr)
        return sal_find_other(sal, ev->response);
    return nullptr;
}

// Accepts a null op, so a look-up result can be passed straight in. Without an answer the earlier
// code stays.
void sal_store_status(SalOp *op, const SipEvent *ev)
{
    if (op != nullptr && ev->response != nullptr)
        op->status_code = osip_message_get_status_code(ev->response);
}

extern "C" {

SalOp *sal_op_new(Sal *sal)
{
    SalOp *op = static_cast<SalOp *>(calloc(1, sizeof(SalOp)));
    if (op == nullptr)
        return nullptr;
    op->root = sal;
    // calloc leaves 0, but release tests these ids against -1: a rid left at 0 would make it
    // remove registration 0 from the stack.
    op->cid = op->did = op->tid = op->rid = op->sid = op->nid = -1;
    // While this stays true, sal_process_offer_answer takes local_media as the offer and builds no
    // sdp_answer.
    op->sdp_offering = true;
    return op;
}

void sal_op_release(SalOp *op)
{
    if (op == nullptr)
        return;
    Sal *sal = op->root;
    // Off the pending list before the event goes, so that no list ever names a freed op.
    sal->pending_auths = sal_list_drop(sal->pending_auths, op);
    if (op->sdp_answer != nullptr) {
        sdp_message_free(op->sdp_answer);
        op->sdp_answer = nullptr;
    }
    if (op->pending_auth != nullptr) {
        sipstack_event_free(op->pending_auth);
        op->pending_auth = nullptr;
    }
    if (op->rid != -1) {
        sal->registers = sal_list_drop(sal->registers, op);
        // The lock covers just the stack call; the lists are changed outside it.
        SipStackLockGuard guard;
        sipstack_register_remove(op->rid);
        guard.unlock();
    }
    if (op->cid != -1) {
        ua_message("Cleaning cid %i", op->cid);
        sal->calls = sal_list_drop(sal->calls, op);
    }
    if (op->sid != -1)
        sal->out_subscribes = sal_list_drop(sal->out_subscribes, op);
    if (op->nid != -1)
        sal->in_subscribes = sal_list_drop(sal->in_subscribes, op);
    // A call made outside the lists (a failed sal_call) is on none of them; removing is harmless.
    sal->calls = sal_list_drop(sal->calls, op);
    // Done without an id test, because sal_publish puts an op here without giving it any stack id.
    sal->other_transactions = sal_list_drop(sal->other_transactions, op);
    // Gives up the op's reference only; a description that someone else has referenced lives on.
    // The same holds for local_media and remote_media below.
    sal_media_description_unref(op->result);
    if (op->call_id != nullptr)
        osip_call_id_free(op->call_id);
    free(op->replaces);
    free(op->referred_by);
    sal_auth_info_delete(op->auth_info);
    free(op->route);
    free(op->contact);
    free(op->from);
    free(op->to);
    free(op->origin);
    free(op->remote_ua);
    sal_media_description_unref(op->local_media);
    sal_media_description_unref(op->remote_media);
    free(op);
}

void sal_op_set_contact(SalOp *op, const char *contact)
{
    sal_assign_text(&op->contact, contact);
}
void sal_op_set_route(SalOp *op, const char *route)
{
    sal_assign_text(&op->route, route);
}
void sal_op_set_from(SalOp *op, const char *from)
{
    sal_assign_text(&op->from, from);
}
void sal_op_set_to(SalOp *op, const char *to)
{
    sal_assign_text(&op->to, to);
}
void sal_op_set_network_origin(SalOp *op, const char *origin)
{
    sal_assign_text(&op->origin, origin);
}
// Stored as given and not freed by sal_op_release; the pointed-to object stays the caller's.
void sal_op_set_user_pointer(SalOp *op, void *user_pointer)
{
    op->user_pointer = user_pointer;
}
// The text belongs to the op and is valid until the next set or the release; null when none was
// set. The other text getters work alike.
const char *sal_op_get_contact(const SalOp *op)
{
    return op->contact;
}
const char *sal_op_get_route(const SalOp *op)
{
    return op->route;
}
const char *sal_op_get_from(const SalOp *op)
{
    return op->from;
}
const char *sal_op_get_to(const SalOp *op)
{
    return op->to;
}
const char *sal_op_get_network_origin(const SalOp *op)
{
    return op->origin;
}
const char *sal_op_get_remote_ua(const SalOp *op)
{
    return op->remote_ua;
}
void *sal_op_get_user_pointer(const SalOp *op)
{
    return op->user_pointer;
}
Sal *sal_op_get_sal(const SalOp *op)
{
    return op->root;
}
// Adds no reference: take one with sal_media_description_ref to keep the description beyond the
// op.
SalMediaDescription *sal_op_get_remote_media_description(const SalOp *op)
{
    return op->remote_media;
}
bool sal_op_get_auto_answer_asked(const SalOp *op)
{
    return op->auto_answer_asked;
}
int sal_op_get_status_code(const SalOp *op)
{
    return op->status_code;
}

// The copy can be walked while ops leave the original list, but it names the same ops, so an op
// released meanwhile must not be used through it.
MsList *sal_get_pending_auths(Sal *sal)
{
    return ms_list_copy(sal->pending_auths);
}

} // extern "C"

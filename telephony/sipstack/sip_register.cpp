// Registrations: the initial REGISTER, its refreshes and rebuilds after challenges or 423, sending,
// removal, and what the transports ask of registrations (keep-alive targets, lost connections).
#include <stdio.h>
#include <string.h>

#include "sip_api.h"
#include "sip_auth.h"
#include "sip_builder.h"
#include "sip_context.h"
#include "sip_osip_util.h"
#include "sipstack_hooks.h"
#include "sipstack_text.h"

namespace {

// Keeps a record per registration in g_sipstack.registrations, with its current REGISTER
// transaction in reg->last. Building and sending are separate calls that share build_for: it
// clones and updates the last request when there is one, and otherwise makes a new message from
// the record. A rebuild uses up reg->last by moving it to the garbage list, so a registration
// whose REGISTER is still running is refused first. The remaining functions store and hand out
// registrar addresses, and age registrations by their own period.
const char *transport_text()
{
    return g_sipstack.transport_name[0] ? g_sipstack.transport_name : "UDP";
}

// Zero stays zero because it means unregistering. Anything else is held to 30..3600: 10 and -5
// give 30, 7200 gives 3600.
int clamp_period(int expires)
{
    if (expires == 0)
        return 0;
    if (expires < 30)
        return 30;
    if (expires > 3600)
        return 3600;
    return expires;
}

bool running(osip_transaction_t *tr)
{
    return tr && tr->state != NICT_COMPLETED && tr->state != NICT_TERMINATED;
}

int rebuild_from_last(SipRegistration *reg, osip_message_t **out)
{
    osip_transaction_t *last = reg->last;
    SipMessagePtr msg = sip_message_clone(last->orig_request);
    // Both copies are made before reg changes, so running out of memory leaves reg->last in place.
    // A missing last_response is normal for an unanswered request; only a failed copy of an
    // existing answer is an error.
    SipMessagePtr answer = sip_message_clone(last->last_response);
    if (!msg || (last->last_response && !answer))
        return SIPSTACK_NOMEM;
    // From here the old transaction belongs to the garbage list. If a later step fails, the next
    // build finds reg->last null and starts from the record's own fields.
    reg->last = nullptr;
    sip_move_to_garbage(last);
    sip_remove_authorizations(msg.get());
    // The clone needs its own branch and a higher CSeq, or the registrar would take it for a
    // retransmission of the old request.
    sipstack_renew_branch(msg.get());
    int cseq = sip_cseq_number(msg.get());
    if (cseq < 0)
        return SIPSTACK_MISSING;
    sip_set_cseq_number(msg.get(), cseq + 1);
    char text[16];
    if (answer && answer->status_code == 423) {
        int min = sip_expires_value(answer.get(), "min-expires");
        if (min < 0) {
            // Without Min-Expires the asked period is tried again, bounded like the credential retries.
            if (reg->retry_count > 2)
                return SIPSTACK_FAILED;
            // Starting from a count of 0, three such tries pass and the fourth fails.
            reg->retry_count++;
        } else {
            // The registrar's minimum is kept in the record, so a period of 600 answered with
            // Min-Expires 1800 becomes 1800 for this request and for later ones built from the
            // record.
            reg->period = min;
        }
        snprintf(text, sizeof text, "%i", reg->period);
        sip_replace_header(msg.get(), "expires", text);
    } else if (sip_header(msg.get(), "expires")) {
        snprintf(text, sizeof text, "%i", reg->period);
        sip_replace_header(msg.get(), "expires", text);
    }
    if (answer) {
        int code = answer->status_code;
        // Only 401 and 407 bring a challenge to answer; after any other answer null is passed in
        // its place.
        sipstack_add_authentication_information(msg.get(),
                                                (code == 401 || code == 407) ? answer.get() : nullptr);
    }
    *out = msg.release();
    return 0;
}

int build_for(SipRegistration *reg, osip_message_t **out)
{
    if (reg->last)
        return rebuild_from_last(reg, out);
    return build_register_request(out, reg, transport_text(), reg->aor, reg->registrar, reg->contact,
                                  reg->period);
}

} // namespace

int sipstack_register_build_initial_register_withqvalue(const char *from, const char *proxy,
                                                        const char *contact, int expires, const char *qvalue,
                                                        osip_message_t **out)
{
    *out = nullptr;
    if (!from || !from[0] || !proxy || !proxy[0])
        return SIPSTACK_BADARG;
    SipRegistration *reg = registration_new(from, proxy, contact && contact[0] ? contact : nullptr);
    if (!reg)
        return SIPSTACK_NOMEM;
    // Here negative values mean 0, and there is no upper bound as in clamp_period: -1 gives 0, 10
    // gives 30, 7200 stays 7200.
    reg->period = expires <= 0 ? 0 : expires < 30 ? 30 : expires;
    if (qvalue)
        sip_copy_text(reg->q, qvalue);
    sip_list_push(g_sipstack.registrations, reg);
    int rc = build_for(reg, out);
    if (rc != 0) {
        // A registration whose first REGISTER cannot be built would never be used nor removed.
        sip_list_unlink(g_sipstack.registrations, reg);
        registration_free(reg);
        return rc;
    }
    // Success returns the registration id, which the later calls take as rid, rather than 0.
    return reg->id;
}

int sipstack_register_build_initial_register(const char *from, const char *proxy, const char *contact,
                                             int expires, osip_message_t **out)
{
    return sipstack_register_build_initial_register_withqvalue(from, proxy, contact, expires, nullptr, out);
}

int sipstack_register_build_register(int rid, int expires, osip_message_t **out)
{
    *out = nullptr;
    if (rid <= 0)
        return SIPSTACK_BADARG;
    SipRegistration *reg = nullptr;
    if (registration_find(rid, &reg) != 0)
        return SIPSTACK_NOTFOUND;
    // A period of 0 also marks the record for release_ended_registrations, which drops it once the
    // unregistering REGISTER is accepted or too old.
    reg->period = clamp_period(expires);
    if (running(reg->last))
        return SIPSTACK_WRONGSTATE;
    return build_for(reg, out);
}

int sipstack_register_send_register(int rid, osip_message_t *raw)
{
    // Ownership of raw is taken before any check, so each early return frees it. A null raw asks
    // for the message to be built here.
    SipMessagePtr msg(raw);
    if (rid <= 0)
        return SIPSTACK_BADARG;
    SipRegistration *reg = nullptr;
    if (registration_find(rid, &reg) != 0)
        return SIPSTACK_NOTFOUND;
    if (running(reg->last))
        return SIPSTACK_WRONGSTATE;
    if (!msg) {
        osip_message_t *built = nullptr;
        int rc = build_for(reg, &built);
        if (rc != 0)
            return rc;
        msg.reset(built);
    }
    osip_transaction_t *tr = nullptr;
    int rc = sipstack_transaction_init(&tr, NICT, g_sipstack.osip, msg.get());
    if (rc != 0)
        return rc;
    // Already null when the message came from a rebuild. Otherwise the finished transaction is
    // replaced only now, after its successor exists, so a failed init leaves it in place.
    if (reg->last)
        sip_move_to_garbage(reg->last);
    reg->last = tr;
    rc = sip_transaction_hand(tr, std::move(msg));
    sipstack_wakeup();
    return rc;
}

int sipstack_register_remove(int rid)
{
    if (rid <= 0)
        return SIPSTACK_BADARG;
    SipRegistration *reg = nullptr;
    if (registration_find(rid, &reg) != 0)
        return SIPSTACK_NOTFOUND;
    // Only the local record goes; no REGISTER is built here. To unregister at the registrar, build
    // and send one with expires 0 first.
    reg->period = 0;
    sip_list_unlink(g_sipstack.registrations, reg);
    registration_free(reg);
    return 0;
}

void sipstack_for_each_registrar(SipRegistrarVisitor fn, void *ctx)
{
    if (!fn)
        return;
    // The next pointer is read after the visitor returns, so fn must not free the registration it
    // is given.
    for (SipRegistration *r = g_sipstack.registrations; r; r = r->next)
        if (r->registrar_addr_len > 0)
            fn(ctx, r->aor, reinterpret_cast<const sockaddr *>(&r->registrar_addr), r->registrar_addr_len);
}

void sipstack_remember_registrar(osip_transaction_t *tr, const struct sockaddr *addr, socklen_t len)
{
    SipRegistration *reg = nullptr;
    // The length check keeps the memcpy inside registrar_addr. sizeof does not evaluate its
    // operand, so reg may still be null here.
    if (!addr || len == 0 || len > sizeof reg->registrar_addr)
        return;
    if (registration_find_by_transaction(tr, &reg) != 0)
        return;
    memcpy(&reg->registrar_addr, addr, len);
    reg->registrar_addr_len = len;
}

void sipstack_mark_registrations_expired(void)
{
    bool changed = false;
    for (SipRegistration *r = g_sipstack.registrations; r; r = r->next) {
        if (!r->last)
            continue;
        // Moving the birth back by a whole period makes the REGISTER at least that old: with a
        // period of 3600, one sent 100 s ago now counts as 3700 s old.
        r->last->birth_time -= time_t(r->period);
        changed = true;
    }
    if (changed)
        sipstack_wakeup();
}

// How long the core may sleep between two cycles: its own timed work (an outgoing call's INVITE, an
// incoming call's ring time-out, ended accounts to free, the initial subscriptions, the configuration
// write-back), the SAL's timed work, and the wait itself.
#include "ua_call.h"
#include "ua_core_internal.h"

namespace {

int64_t until(int64_t due_s, int64_t now_s)
{
    return due_s > now_s ? (due_s - now_s) * 1000 : 0;
}

void consider(int64_t &next, int64_t ms)
{
    if (ms >= 0 && (next < 0 || ms < next))
        next = ms;
}

} // namespace

int64_t ua_core_next_work_ms(UaCore *core)
{
    // Work on every cycle: iterate hooks, account changes, buddy look-ups.
    if (core->hooks || core->bl_refresh || core->bl_reqs)
        return 0;
    for (MsList *it = core->proxies; it; it = it->next)
        if (((UaProxyConfig *)it->data)->commit)
            return 0;
    const int64_t now = ua_core_now();
    int64_t next = -1;
    // The tests of ua_core_iterate, each true one whole second after its bound. A call otherwise moves on
    // SIP events alone: an outgoing call's INVITE after its 2 s, an incoming call's ring time-out.
    for (MsList *it = core->calls; it; it = it->next) {
        const UaCall *call = (const UaCall *)it->data;
        if (call->state == UaCallOutgoingInit)
            consider(next, until(call->start_time + 2, now));
        else if (call->state == UaCallIncomingReceived)
            consider(next, until(call->start_time + core->inc_timeout + 1, now));
    }
    for (MsList *it = core->removed_proxies; it; it = it->next)
        consider(next, until(((UaProxyConfig *)it->data)->deletion_date + 6, now));
    if (!core->initial_subscribes_sent && core->network_up_time != 0)
        consider(next, until(core->network_up_time + 4, now));
    // A store without file, or with one that cannot be written, has nothing to write back (its sync does
    // nothing).
    if (core->config && core->config->filename && !core->config->readonly &&
        config_needs_commit(core->config))
        consider(next, until(core->last_tick + 1, now));
    if (core->sal)
        consider(next, sal_next_refresh_ms(core->sal));
    return next;
}

int ua_core_wait(UaCore *core, int milliseconds)
{
    if (!core->sal)
        return -1;
    return sal_wait(core->sal, milliseconds);
}

void ua_core_wake(UaCore *core)
{
    if (core->sal)
        sal_wake(core->sal);
}

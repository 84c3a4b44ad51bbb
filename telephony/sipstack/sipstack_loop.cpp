// Opening the listening transport, the SIP thread and one cycle of its run loop: the bounded wait over
// the transports and the control pipe, the transaction steps, the release step and the keep-alive tick.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include "sipstack.h"
#include "sipstack_clock.h"
#include "sipstack_hooks.h"
#include "sipstack_log.h"
#include "sipstack_text.h"

namespace {

bool stopping()
{
    return g_sipstack.stop.load() != SIPSTACK_RUNNING;
}

// Waits 10 ms, so that a wait failing again at once does not spin the thread.
void pause_after_failed_wait()
{
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
}

} // namespace

// Accepts only plain UDP or plain TCP: a nonzero secure gives SIPSTACK_BADARG. While a transport
// is set, another call gets SIPSTACK_WRONGSTATE.
int sipstack_listen_addr(int protocol, const char *address, int port, int family, int secure)
{
    if (g_sipstack.transport || !sipstack_running())
        return SIPSTACK_WRONGSTATE;
    SipTransport *t = nullptr;
    if (protocol == SIPSTACK_PROTO_UDP && !secure)
        t = &udp_transport;
    else if (protocol == SIPSTACK_PROTO_TCP && !secure)
        t = &tcp_transport;
    else
        return SIPSTACK_BADARG;

    t->family = family;
    t->port = port;
    if (address) {
        memset(t->interface, 0, sizeof t->interface);
        sip_copy_text(t->interface, address);
    } else if (family == SIPSTACK_FAMILY_IPV6) {
        strcpy(t->interface, "::0");
    }
    // Opened before it is published below, so a failed open leaves g_sipstack.transport null and
    // the caller may try again.
    int rc = t->open();
    if (rc != 0)
        return rc;

    {
        SipStackLockGuard guard;
        g_sipstack.transport = t;
        memset(g_sipstack.transport_name, 0, sizeof g_sipstack.transport_name);
        sip_copy_text(g_sipstack.transport_name, t->name);
    }
    if (!g_sipstack.thread) {
        // The platform's default stack size: the parser and the resolver need more than a few kilobytes.
        try {
            g_sipstack.thread = new std::thread(sipstack_thread);
        } catch (...) {
            g_sipstack.thread = nullptr;
            return SIPSTACK_FAILED;
        }
        // Named for the process's thread list (profilers, /proc), before this start returns.
        pthread_setname_np(g_sipstack.thread->native_handle(), "sipstack");
    }
    return SIPSTACK_OK;
}

void sipstack_thread(void)
{
    while (!stopping()) {
        if (sipstack_execute() == SIPSTACK_WAITFAILED)
            break;
    }
}

// Ten seconds is the limit: {10, 0} is still within it, {10, 1} is not. A negative tv_sec, an
// overdue timer, counts as within.
bool sipstack_timer_within_wait(const struct timeval *next)
{
    return next->tv_sec < 10 || (next->tv_sec == 10 && next->tv_usec == 0);
}

// The added 10 ms let the wait end after the timer is due, not just short of it, which would cost
// an idle cycle. {2, 995000} gives 1005000 us, carried to 3 s and 5000 us; an overdue {-1, 0}
// gives 10000 us. With no timer near, a due registration shortens the wait from 10 s to 1 s.
void sipstack_wait_for(const struct timeval *next, int registration_due, long *seconds, long *usec)
{
    if (sipstack_timer_within_wait(next)) {
        // 10 ms after the next transaction timer.
        *seconds = next->tv_sec < 0 ? 0 : next->tv_sec;
        *usec = (next->tv_sec < 0 ? 0 : next->tv_usec) + 10000;
        if (*usec >= 1000000) {
            *seconds += 1;
            *usec -= 1000000;
        }
    } else {
        *seconds = registration_due ? 1 : 10;
        *usec = 0;
    }
}

int sipstack_execute(void)
{
    // One microsecond past the limit, so without an osip instance the cycle still checks the
    // registrations and waits 1 or 10 seconds.
    struct timeval next = {10, 1};
    if (g_sipstack.osip)
        osip_timers_gettimeout(g_sipstack.osip, &next);
    int due = 0;
    // Only the far-timer branch of sipstack_wait_for uses due, so the lock is not taken for it
    // otherwise.
    if (!sipstack_timer_within_wait(&next)) {
        SipStackLockGuard guard;
        due = sipstack_registration_refresh_due();
    }
    long seconds = 10, usec = 0;
    sipstack_wait_for(&next, due, &seconds, &usec);

    // No lock is taken around the wait, which can last ten seconds; other threads would be blocked
    // for that long.
    if (read_transports(1, seconds, usec) == SIPSTACK_WAITFAILED)
        return SIPSTACK_WAITFAILED;

    {
        SipStackLockGuard guard;
        if (g_sipstack.osip) {
            // Expired timers first become transaction events, so the execute calls below handle
            // them in this same cycle.
            osip_timers_ict_execute(g_sipstack.osip);
            osip_timers_nict_execute(g_sipstack.osip);
            osip_timers_ist_execute(g_sipstack.osip);
            osip_timers_nist_execute(g_sipstack.osip);
            osip_ict_execute(g_sipstack.osip);
            osip_nict_execute(g_sipstack.osip);
            osip_ist_execute(g_sipstack.osip);
            osip_nist_execute(g_sipstack.osip);
        }
        sipstack_release_step();
        if (g_sipstack.options.keepalive_period > 0)
            g_sipstack.options.keepalive_period = 20000;
    }
    sipstack_keep_alive_tick();
    return SIPSTACK_OK;
}

// A pass is used up by activity, a timeout or a failure. An interrupted wait is repeated with the
// full timeout and costs none. A -1 in seconds or usec waits without limit.
int read_transports(int passes, long seconds, long usec)
{
    while (passes > 0 && !stopping()) {
        SipFdSet read_set;
        sip_fdset_zero(&read_set);
        int highest = -1;
        udp_transport.set_fdset(&read_set, nullptr, &highest);
        tcp_transport.set_fdset(&read_set, nullptr, &highest);
        int control = pipe_read_descriptor(g_sipstack.control_pipe);
        if (control >= 0)
            sip_fdset_add(&read_set, control, &highest);

        struct timeval tv = {seconds, usec};
        bool forever = seconds == -1 || usec == -1;
        int n = select(highest + 1, &read_set.set, nullptr, nullptr, forever ? nullptr : &tv);
        if (n < 0) {
            int err = errno;
            if (err == EINTR || err == EAGAIN)
                continue;
            // A descriptor closed while we waited (a dropped TCP connection) or any other failure: the next
            // pass rebuilds the set. The thread carries on with its timers and keep-alives.
            sipstack_log("sipstack: wait failed (%s); the read set is rebuilt", strerror(err));
            pause_after_failed_wait();
            passes--;
            continue;
        }
        // The bytes only serve to wake the wait; left unread, they would make the next select
        // return at once.
        if (control >= 0 && sip_fdset_has(&read_set, control)) {
            char drain[499];
            pipe_read(g_sipstack.control_pipe, drain, sizeof drain);
        }
        // Checked again because a stop may have been requested during the wait; the transports are
        // then left unread.
        if (n > 0 && !stopping()) {
            udp_transport.read_message(&read_set);
            tcp_transport.read_message(&read_set);
        }
        passes--;
    }
    return SIPSTACK_OK;
}

// A deadline of 0 means none is set yet, so the first tick only arms it. With a period of 20000, a
// tick at 50000 sets 70000; if the next due tick comes at 71500, the new deadline is 91500,
// counted from now, so late ticks are not made up in a burst.
void sipstack_keep_alive_tick(void)
{
    int period = sipstack_keepalive_period();
    int64_t now = sipstack_now_ms();
    {
        SipStackLockGuard guard;
        if (g_sipstack.keepalive_deadline_ms == 0)
            g_sipstack.keepalive_deadline_ms = now + period;
        if (now < g_sipstack.keepalive_deadline_ms)
            return;
        g_sipstack.keepalive_deadline_ms = now + period;
    }
    // Called after the guard's scope has ended, so this function does not hold the lock while the
    // transports send.
    udp_transport.keepalive();
    tcp_transport.keepalive();
}

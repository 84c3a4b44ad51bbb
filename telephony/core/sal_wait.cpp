// Waiting for the SIP stack: the idle wait of the thread that runs sal_iterate, its wake-up, and the time
// of sal_iterate's next timed work.
#include "sal.h"
#include "sal_internal.h"
#include "sipstack/sip_stack.h"

int sal_wait(Sal *, int milliseconds)
{
    return sipstack_event_ready_wait(milliseconds);
}

void sal_wake(Sal *)
{
    sipstack_wakeup_event();
}

int64_t sal_next_refresh_ms(Sal *)
{
    int64_t seconds;
    {
        SipStackLockGuard guard;
        seconds = sipstack_automatic_refresh_due_in();
    }
    return seconds < 0 ? -1 : seconds * 1000;
}

// Event records, their texts, the bounded queue with its wake-up and the non-blocking wait.
#include "sip_event.h"

#include <mutex>
#include <new>
#include <poll.h>
#include <string.h>
#include <sys/select.h>

#include "sip_context.h"
#include "sip_osip_util.h"
#include "sipstack_hooks.h"
#include "sipstack_log.h"
#include "sipstack_text.h"

// Pairs the osip fifo with the lock and log flag that guard it. Queued events belong to the queue
// until take_event hands one to the caller, who must then free it with sipstack_event_free.
struct SipEventQueue
{
    osip_fifo_t *fifo;
    std::mutex mutex; // makes the bound check and the add one step
    bool refusal_logged;
};

namespace {

// Indexed directly by event type, so the entries must stay in the order of the type values: type 1
// gives the registration success text. A new type needs its entry at the same position, because
// too few entries would leave null pointers at the end and shift the texts after the gap.
const char *const kTexts[SIP_EVENT_COUNT] = {
    "",
    "User is successfully registred!",
    "Registration failed!",
    "",
    "",
    "New call received!",
    "INVITE within call received!",
    "No answer for this Call!",
    "Call is being processed!",
    "Remote phone is ringing!",
    "Remote phone has answered!",
    "Call is redirected!",
    "4xx received for Call!",
    "5xx received for Call!",
    "6xx received for Call!",
    "ACK received!",
    "Call has been cancelled!",
    "Timeout. Gave up!",
    "New request received!",
    "request is being processed!",
    "2xx received for request!",
    "3xx received for request!",
    "4xx received for request!",
    "5xx received for request!",
    "6xx received for request!",
    "Bye Received!",
    "Call Context is released!",
    "New request outside call received!",
    "request outside call is being processed!",
    "2xx received for request outside call!",
    "3xx received for request outside call!",
    "4xx received for request outside call!",
    "5xx received for request outside call!",
    "6xx received for request outside call!",
    "",
    "",
    "No answer for this SUBSCRIBE!",
    "SUBSCRIBE is being processed!",
    "2xx received for SUBSCRIBE!",
    "3xx received for SUBSCRIBE!",
    "4xx received for SUBSCRIBE!",
    "5xx received for SUBSCRIBE!",
    "6xx received for SUBSCRIBE!",
    "NOTIFY request for subscription!",
    "Subscription has terminate!",
    "New incoming SUBSCRIBE!",
    "Incoming Subscription has terminate!",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
};

// Gives up the clone's ownership, so the event that stores the pointer must free it.
osip_message_t *clone_or_null(const osip_message_t *m)
{
    return sip_message_clone(m).release();
}

bool pipe_readable(int fd, int timeout_ms)
{
    if (fd < 0)
        return false;
    struct pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, timeout_ms);
    // Hang-up and error count as readable although only POLLIN is requested, since poll reports
    // them regardless. A failed or interrupted poll returns -1 and looks like a timeout.
    return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

void drain_event_pipe()
{
    // One read takes up to 499 wake-up bytes, so many reports collapse into one wake-up; the
    // events themselves stay in the queue.
    char buf[499];
    pipe_read(g_sipstack.event_pipe, buf, sizeof buf);
}

SipEvent *take_event()
{
    SipEventQueue *q = g_sipstack.events;
    if (!q || !q->fifo)
        return nullptr;
    std::lock_guard<std::mutex> guard(q->mutex);
    auto *ev = static_cast<SipEvent *>(osip_fifo_tryget(q->fifo));
    // Taking an event makes room, so the next refusal starts a new full spell and is logged again.
    if (ev)
        q->refusal_logged = false;
    return ev;
}

} // namespace

const char *sipstack_event_text(int type)
{
    if (type < 0 || type >= SIP_EVENT_COUNT)
        return "";
    return kTexts[type];
}

int sipstack_event_queue_create(void)
{
    auto *q = new (std::nothrow) SipEventQueue();
    if (!q)
        return SIPSTACK_NOMEM;
    // Uses osip's allocator because osip_fifo_free later releases the structure itself.
    q->fifo = static_cast<osip_fifo_t *>(osip_malloc(sizeof(osip_fifo_t)));
    if (!q->fifo) {
        delete q;
        return SIPSTACK_NOMEM;
    }
    osip_fifo_init(q->fifo);
    q->refusal_logged = false;
    // Published last, so a failed creation leaves the global pointer untouched.
    g_sipstack.events = q;
    return SIPSTACK_OK;
}

// Call this once no other thread is using the queue, because the mutex is destroyed with it.
// Events nobody took are freed here.
void sipstack_event_queue_free(void)
{
    SipEventQueue *q = g_sipstack.events;
    if (!q)
        return;
    g_sipstack.events = nullptr;
    if (q->fifo) {
        while (auto *ev = static_cast<SipEvent *>(osip_fifo_tryget(q->fifo)))
            sipstack_event_free(ev);
        osip_fifo_free(q->fifo);
    }
    delete q;
}

int sipstack_event_queue_size(void)
{
    SipEventQueue *q = g_sipstack.events;
    if (!q || !q->fifo)
        return 0;
    std::lock_guard<std::mutex> guard(q->mutex);
    return osip_fifo_size(q->fifo);
}

int sipstack_event_init(SipEvent **out, int type)
{
    *out = nullptr;
    auto *ev = static_cast<SipEvent *>(osip_malloc(sizeof(SipEvent)));
    if (!ev)
        return SIPSTACK_NOMEM;
    // The zeroed ids and message pointers matter: the fill step copies only into null pointers,
    // and the free step releases only non-null ones.
    memset(ev, 0, sizeof *ev);
    ev->type = type;
    sip_copy_text(ev->textinfo, sipstack_event_text(type));
    *out = ev;
    return SIPSTACK_OK;
}

// Stores copies, so the event does not depend on the transaction's lifetime. Messages already set
// are kept, and a failed clone leaves its pointer null without failing the event.
void sipstack_event_fill_messages(SipEvent *ev, osip_transaction_t *tr)
{
    if (!ev || !tr)
        return;
    if (tr->orig_request && !ev->request)
        ev->request = clone_or_null(tr->orig_request);
    if (tr->last_response && !ev->response)
        ev->response = clone_or_null(tr->last_response);
    if (tr->ack && !ev->ack)
        ev->ack = clone_or_null(tr->ack);
}

SipEvent *sipstack_event_init_for_message(int type, osip_transaction_t *tr)
{
    SipEvent *ev = nullptr;
    if (sipstack_event_init(&ev, type) != 0)
        return nullptr;
    if (tr)
        ev->tid = tr->transactionid;
    sipstack_event_fill_messages(ev, tr);
    return ev;
}

// Sets only the registration id; tid stays 0 even when a transaction is given.
SipEvent *sipstack_event_init_for_reg(int type, SipRegistration *reg, osip_transaction_t *tr)
{
    if (!reg)
        return nullptr;
    SipEvent *ev = nullptr;
    if (sipstack_event_init(&ev, type) != 0)
        return nullptr;
    ev->rid = reg->id;
    sipstack_event_fill_messages(ev, tr);
    return ev;
}

// Needs the notification record, while dialog and transaction are optional and leave their ids at
// 0 when null. State and reason are copied now, so later changes to the record don't alter the
// event.
SipEvent *sipstack_event_init_for_notify(int type, SipNotification *n, SipDialog *dialog,
                                         osip_transaction_t *tr)
{
    if (!n)
        return nullptr;
    SipEvent *ev = nullptr;
    if (sipstack_event_init(&ev, type) != 0)
        return nullptr;
    ev->nid = n->id;
    if (dialog)
        ev->did = dialog->id;
    if (tr)
        ev->tid = tr->transactionid;
    ev->ss_status = n->state;
    ev->ss_reason = n->reason;
    sipstack_event_fill_messages(ev, tr);
    return ev;
}

SipEvent *sipstack_event_init_for_subscribe(int type, SipSubscription *s, SipDialog *dialog,
                                            osip_transaction_t *tr)
{
    if (!s)
        return nullptr;
    SipEvent *ev = nullptr;
    if (sipstack_event_init(&ev, type) != 0)
        return nullptr;
    ev->sid = s->id;
    if (dialog)
        ev->did = dialog->id;
    if (tr)
        ev->tid = tr->transactionid;
    ev->ss_status = s->state;
    ev->ss_reason = s->reason;
    sipstack_event_fill_messages(ev, tr);
    return ev;
}

// Returns null without a call, which report_event accepts and ignores.
SipEvent *sipstack_event_init_for_call(int type, SipCall *call, SipDialog *dialog, osip_transaction_t *tr)
{
    if (!call)
        return nullptr;
    SipEvent *ev = nullptr;
    if (sipstack_event_init(&ev, type) != 0)
        return nullptr;
    ev->cid = call->id;
    if (dialog)
        ev->did = dialog->id;
    if (tr)
        ev->tid = tr->transactionid;
    ev->external_reference = call->external_reference;
    sipstack_event_fill_messages(ev, tr);
    return ev;
}

// Takes ownership of the event on every path, so callers must not touch it afterwards.
void report_event(SipEvent *ev, osip_message_t *)
{
    if (!ev)
        return;
    SipEventQueue *q = g_sipstack.events;
    if (!q || !q->fifo) {
        sipstack_event_free(ev);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        // With 1000 events waiting, the next is refused and logged, and further ones are dropped
        // silently until take_event removes one.
        if (osip_fifo_size(q->fifo) >= SIP_EVENT_QUEUE_MAX) {
            if (!q->refusal_logged) {
                q->refusal_logged = true;
                sipstack_log("sipstack: event queue full (%d); event %d and later ones are dropped",
                             SIP_EVENT_QUEUE_MAX, ev->type);
            }
            sipstack_event_free(ev);
            return;
        }
        if (osip_fifo_add(q->fifo, ev) != 0) {
            sipstack_event_free(ev);
            return;
        }
    }
    // Signalled after the event is queued and the queue lock released, so a woken reader can take
    // it at once.
    if (g_sipstack.cond)
        g_sipstack.cond->notify_all();
    sipstack_wakeup_event();
}

void report_call_event(int type, SipCall *call, SipDialog *dialog, osip_transaction_t *tr)
{
    report_event(sipstack_event_init_for_call(type, call, dialog, tr));
}

void sipstack_event_free(SipEvent *ev)
{
    if (!ev)
        return;
    if (ev->request)
        osip_message_free(ev->request);
    if (ev->response)
        osip_message_free(ev->response);
    if (ev->ack)
        osip_message_free(ev->ack);
    osip_free(ev);
}

// Returns -1 without a queue or pipe, 1 when something is ready and 0 on timeout. It consumes
// nothing, so a leftover pipe byte can give 1 with an empty queue. Negative times become 0, as
// poll would wait forever.
int sipstack_event_ready_wait(int milliseconds)
{
    if (!g_sipstack.event_pipe || !g_sipstack.events)
        return -1;
    if (sipstack_event_queue_size() > 0)
        return 1;
    return pipe_readable(pipe_read_descriptor(g_sipstack.event_pipe), milliseconds < 0 ? 0 : milliseconds)
               ? 1
               : 0;
}

// Tries the queue first, then clears old wake-up bytes, runs the lost-200 scan and only then
// blocks. Null means timeout, stop, no queue or nothing to take.
SipEvent *sipstack_event_wait(int seconds, int milliseconds)
{
    if (!g_sipstack.event_pipe || !g_sipstack.events)
        return nullptr;
    if (SipEvent *ev = take_event())
        return ev;
    int fd = pipe_read_descriptor(g_sipstack.event_pipe);
    if (pipe_readable(fd, 0))
        drain_event_pipe();
    {
        // The inner scope releases the stack lock before the blocking poll, so other threads can
        // work during the wait.
        SipStackLockGuard guard;
        sipstack_retransmit_lost200ok();
    }
    // A zero wait still runs the scan above; events it reports stay queued for the next call.
    if (seconds == 0 && milliseconds == 0)
        return nullptr;

    // For example, 2 and 500 give 2500 ms, while 1 and -1500 give -500, which is raised to 0 so
    // poll cannot block forever.
    long total_ms = long(seconds) * 1000 + milliseconds;
    if (total_ms < 0)
        total_ms = 0;
    if (!pipe_readable(fd, int(total_ms > 0x7fffffffL ? 0x7fffffff : total_ms)))
        return nullptr;
    // A wake-up may mean the stack is stopping, so the state is checked before an event is taken.
    if (g_sipstack.stop.load() != SIPSTACK_RUNNING)
        return nullptr;
    drain_event_pipe();
    return take_event();
}

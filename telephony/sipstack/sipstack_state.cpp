// The stack's state record: start, stop, the three request texts, the lock and the wake-ups.
#include <new>
#include <stdlib.h>
#include <string.h>

#include "build_settings.h"
#include "sip_released_invites.h"
#include "sipstack.h"
#include "sipstack_hooks.h"
#include "sipstack_log.h"
#include "sipstack_text.h"

// Holds the single state record of the stack and takes it from cleared to running and back.
// sipstack_init fills the record step by step and, once the lock exists, hands any failure to
// sipstack_quit, which copes with a half-built stack. sipstack_quit signals and joins the thread,
// then frees what the record owns, and the lock last. The setters work only while sipstack_running
// says so. The lock calls do nothing while there is no lock.
SipStackState g_sipstack;

namespace {

// Destroys and rebuilds the record in place, since members such as the atomic stop flag cannot be
// assigned. Raw pointers are dropped, not freed, so whatever they own must be released first.
void reset_state()
{
    g_sipstack.~SipStackState();
    new (&g_sipstack) SipStackState{};
}

// An empty tag counts as none: a parameter "brand=" without a value cannot be
// read back by the far end's parser (nor by ours), so every answer would be lost.
char *copy_or_unknown(const char *text)
{
    return osip_strdup(text && *text ? text : "unknow");
}

// Always takes the head of the list and unlinks it before disposing of it, so the list never holds
// a freed transaction.
void free_garbage_list()
{
    while (!osip_list_eol(&g_sipstack.garbage, 0)) {
        auto *tr = static_cast<osip_transaction_t *>(osip_list_get(&g_sipstack.garbage, 0));
        osip_list_remove(&g_sipstack.garbage, 0);
        sipstack_transaction_dispose(tr);
    }
}

// libosip2 prints parser complaints on stdout unless a trace function is installed.
void silent_trace(const char *, int, osip_trace_level_t, const char *, va_list) {}

} // namespace

int sipstack_init(void)
{
    if (sipstack_running())
        return SIPSTACK_WRONGSTATE;
    // Everything set earlier is lost here, including options, so callers set their options after
    // sipstack_init.
    reset_state();
    SipStackOptions &o = g_sipstack.options;
    o.dscp = 26;
    sip_copy_text(o.ipv4_probe, sipstack_probe_address(0));
    sip_copy_text(o.ipv6_probe, sipstack_probe_address(1));
    sip_copy_text(o.event_package, "dialog");

    g_sipstack.user_agent = osip_strdup(SIPSTACK_DEFAULT_USER_AGENT);
    if (!g_sipstack.user_agent)
        return SIPSTACK_NOMEM;
    // The flag is raised before the lock exists; sipstack_running tests both and so still answers
    // 0 until the lock is made. sipstack_quit needs both too, which is why the next two failures
    // clean up by hand.
    g_sipstack.stop.store(SIPSTACK_RUNNING);
    osip_list_init(&g_sipstack.garbage);

    g_sipstack.cond = new (std::nothrow) std::condition_variable_any();
    if (!g_sipstack.cond) {
        osip_free(g_sipstack.user_agent);
        reset_state();
        return SIPSTACK_NOMEM;
    }
    g_sipstack.lock = new (std::nothrow) std::recursive_mutex();
    if (!g_sipstack.lock) {
        osip_free(g_sipstack.user_agent);
        delete g_sipstack.cond;
        reset_state();
        return SIPSTACK_NOMEM;
    }

    // The trace function is installed once per process, however often the stack is restarted.
    static std::once_flag trace_once;
    // No level enabled: an enabled one costs a time stamp and a formatting per trace (the SIP layer above
    // turns them on while its log is captured).
    std::call_once(trace_once, [] { osip_trace_initialize_func(TRACE_LEVEL0, silent_trace); });
    int rc = osip_init(&g_sipstack.osip);
    if (rc != 0) {
        // A null osip makes sipstack_quit skip the transaction lists, which live inside that
        // object.
        g_sipstack.osip = nullptr;
        sipstack_quit();
        return rc;
    }
    osip_set_application_context(g_sipstack.osip, &g_sipstack);
    rc = register_transaction_callbacks(g_sipstack.osip);
    if (rc != 0) {
        sipstack_quit();
        return rc;
    }

    g_sipstack.control_pipe = pipe_create();
    // The second pipe is tried only if the first was made, so the one test below covers both.
    g_sipstack.event_pipe = g_sipstack.control_pipe ? pipe_create() : nullptr;
    if (!g_sipstack.control_pipe || !g_sipstack.event_pipe) {
        sipstack_log("sipstack: a wake-up pipe cannot be created");
        sipstack_quit();
        return SIPSTACK_FAILED;
    }
    if (sipstack_event_queue_create() != 0) {
        sipstack_quit();
        return SIPSTACK_NOMEM;
    }

    o.use_rport = 1;
    o.dns_capabilities = 2;
    o.keepalive_period = 17000;

    udp_transport.init();
    tcp_transport.init();
    return SIPSTACK_OK;
}

// Also serves as the failure path of sipstack_init. A second call returns at once, as the record
// has been reset. It must not run on the stack's own thread, because a thread cannot join itself.
void sipstack_quit(void)
{
    if (g_sipstack.stop.load() == SIPSTACK_NOT_STARTED || !g_sipstack.lock)
        return;
    // The flag changes before the bytes are written, so a thread woken by a pipe already sees that
    // the stack is stopping.
    g_sipstack.stop.store(SIPSTACK_STOPPING);
    pipe_write(g_sipstack.control_pipe, "q", 1);
    pipe_write(g_sipstack.event_pipe, "q", 1);

    // The join comes before any release: until it returns, the thread may still use the pipes, the
    // transactions and the transports.
    if (g_sipstack.thread) {
        if (g_sipstack.thread->joinable())
            g_sipstack.thread->join();
        delete g_sipstack.thread;
        g_sipstack.thread = nullptr;
    }
    pipe_close(g_sipstack.control_pipe);
    pipe_close(g_sipstack.event_pipe);
    g_sipstack.control_pipe = nullptr;
    g_sipstack.event_pipe = nullptr;

    osip_free(g_sipstack.user_agent);
    osip_free(g_sipstack.brand_tag);
    osip_free(g_sipstack.second_tag);
    g_sipstack.user_agent = g_sipstack.brand_tag = g_sipstack.second_tag = nullptr;

    sipstack_free_records();
    free_garbage_list();
    // The four lists are part of the osip object, so they must be emptied before osip_release.
    if (g_sipstack.osip) {
        free_transaction_list(&g_sipstack.osip->osip_ict_transactions);
        free_transaction_list(&g_sipstack.osip->osip_ist_transactions);
        free_transaction_list(&g_sipstack.osip->osip_nict_transactions);
        free_transaction_list(&g_sipstack.osip->osip_nist_transactions);
        osip_release(g_sipstack.osip);
        g_sipstack.osip = nullptr;
    }
    sipstack_event_queue_free();
    sipstack_clear_authentication_info();
    nonce_table_clear();
    released_invites_clear();

    udp_transport.free();
    tcp_transport.free();

    // The lock goes last: the frees above may still take it.
    delete g_sipstack.cond;
    delete g_sipstack.lock;
    reset_state();
    g_sipstack.stop.store(SIPSTACK_NOT_STARTED);
}

void free_transaction_list(osip_list_t *list)
{
    while (!osip_list_eol(list, 0)) {
        auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, 0));
        osip_list_remove(list, 0);
        sipstack_transaction_dispose(tr);
    }
}

// The transaction's owner data is freed first, while the transaction it is reached through still
// exists. NULL is ignored.
void sipstack_transaction_dispose(osip_transaction_t *tr)
{
    if (!tr)
        return;
    sipstack_transaction_free_owners(tr);
    // The SRV record is embedded in the transaction and never filled: nothing to drop.
    osip_transaction_free(tr);
}

int sipstack_set_brand_tag(const char *tag)
{
    if (!sipstack_running())
        return SIPSTACK_WRONGSTATE;
    // The copy is made before the old text is freed, so the caller may even pass the tag currently
    // in use.
    char *old = g_sipstack.brand_tag;
    g_sipstack.brand_tag = copy_or_unknown(tag);
    osip_free(old);
    return SIPSTACK_OK;
}

int sipstack_set_second_tag(const char *tag)
{
    if (!sipstack_running())
        return SIPSTACK_WRONGSTATE;
    char *old = g_sipstack.second_tag;
    g_sipstack.second_tag = copy_or_unknown(tag);
    osip_free(old);
    return SIPSTACK_OK;
}

int sipstack_set_user_agent(const char *text)
{
    if (!sipstack_running())
        return SIPSTACK_WRONGSTATE;
    if (!text)
        return SIPSTACK_BADARG;
    char *old = g_sipstack.user_agent;
    g_sipstack.user_agent = osip_strdup(text);
    osip_free(old);
    return SIPSTACK_OK;
}

// Becomes 1 as soon as sipstack_init has made the lock, before the pipes and transports are ready,
// and 0 again once sipstack_quit begins.
int sipstack_running(void)
{
    return g_sipstack.stop.load() == SIPSTACK_RUNNING && g_sipstack.lock ? 1 : 0;
}

// 0 means that no transport has been chosen yet.
int sipstack_transport_port(void)
{
    SipStackLockGuard guard;
    return g_sipstack.transport ? g_sipstack.transport->port : 0;
}

// The mutex is recursive: a thread may lock again while holding it, but needs one sipstack_unlock
// for each sipstack_lock.
void sipstack_lock(void)
{
    if (g_sipstack.lock)
        g_sipstack.lock->lock();
}

void sipstack_unlock(void)
{
    if (g_sipstack.lock)
        g_sipstack.lock->unlock();
}

// The byte makes the control pipe readable, which ends a wait on it; "w" only wakes, whereas
// sipstack_quit writes "q".
void sipstack_wakeup(void)
{
    pipe_write(g_sipstack.control_pipe, "w", 1);
}

void sipstack_wakeup_event(void)
{
    pipe_write(g_sipstack.event_pipe, "w", 1);
}

// The SAL context: creation and shutdown, settings, the callback table, the listening port, the loop step
// and the SIP stack's trace lines.
#include <bctoolbox/logging.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "sal_internal.h"
#include "sipstack/sip_operations.h"
#include "sipstack/sip_stack.h"
#include "ua_log.h"

namespace {

// Set by the first sal_init and cleared by sal_uninit, so the trace function is installed again
// for the next context.
std::atomic<bool> g_trace_installed{false};

// Slow preparations of the stack run beside the rest of the start-up, so that the first REGISTER does not
// wait for them: the random source is seeded from sal_init, the cipher library opened from sal_warm_up.
// Each ends by itself; a process that ends without sal_uninit still joins them first.
struct Preparation
{
    std::thread thread;
    void start(void (*work)(void))
    {
        // A joinable thread means the work was already started, and assigning over it would end
        // the process through std::terminate.
        if (thread.joinable())
            return;
        try {
            thread = std::thread(work);
        } catch (const std::system_error &) {
            // No thread: the first request does it.
        }
    }
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
    // Destroying a joinable std::thread calls std::terminate, so static destruction has to join
    // first.
    ~Preparation() { join(); }
};
Preparation g_randomSeeder;
Preparation g_cipherOpener;

// Lower osip levels are more serious: 2 becomes an error, 3 a warning, 5 a message and 8 debug.
int trace_level_to_log(int level)
{
    if (level == 0)
        return UA_LOG_FATAL;
    if (level <= 2)
        return UA_LOG_ERROR;
    if (level == 3)
        return UA_LOG_WARNING;
    if (level <= 7)
        return UA_LOG_MESSAGE;
    return UA_LOG_DEBUG;
}

// The stack's trace lines go to the engine's log, without their line ends.
void stack_trace(const char *, int, osip_trace_level_t level, const char *fmt, va_list args)
{
    if (fmt == nullptr)
        return;
    int mapped = trace_level_to_log(static_cast<int>(level));
    // Tested before the format is copied, so muted trace lines cost no string work.
    if ((bctbx_get_log_level_mask("pl-core") & static_cast<unsigned>(ua_log_level_to_bctbx(mapped))) == 0)
        return;
    std::string copy(fmt);
    // Only the format is trimmed, as a line end is expected there. With a CR LF ending the LF must
    // go first, or the CR would not be the last character. The empty tests are needed because
    // back() on an empty string is undefined.
    if (!copy.empty() && copy.back() == '\n')
        copy.pop_back();
    if (!copy.empty() && copy.back() == '\r')
        copy.pop_back();
    ua_logv(mapped, copy.c_str(), args);
}

void unimplemented_stub()
{
    ua_warning("Unimplemented SAL callback");
}

// Each stub matches one slot's signature.
void stub_op(SalOp *)
{
    unimplemented_stub();
}
void stub_op_text(SalOp *, const char *)
{
    unimplemented_stub();
}
void stub_failure(SalOp *, SalError, SalReason, const char *, int)
{
    unimplemented_stub();
}
void stub_auth(SalOp *, const char *, const char *)
{
    unimplemented_stub();
}
void stub_register(SalOp *, bool)
{
    unimplemented_stub();
}
void stub_dtmf(SalOp *, char)
{
    unimplemented_stub();
}
void stub_text(Sal *, const char *, const char *)
{
    unimplemented_stub();
}
void stub_notify(SalOp *, const char *, const char *)
{
    unimplemented_stub();
}
void stub_presence(SalOp *, SalSubscribeState, SalPresenceStatus, const char *)
{
    unimplemented_stub();
}

// Starts the stack; a start that fails is tried once more (a failure can be passing, such as a signal that
// interrupted the wake-up pipes' set-up).
int start_stack()
{
    int rc = sipstack_init();
    if (rc == 0)
        return 0;
    ua_warning("The SIP stack did not start (%i), trying again", rc);
    rc = sipstack_init();
    if (rc != 0)
        ua_error("The SIP stack did not start (%i)", rc);
    return rc;
}

// The record the stack's TLS set-up takes (TLS is a stub in this build).
struct SalTlsConfig
{
    char root_ca[1024];
};

} // namespace

extern "C" {

Sal *sal_init(void)
{
    if (!g_trace_installed.exchange(true))
        osip_trace_initialize_func(TRACE_LEVEL0, stack_trace);
    g_randomSeeder.start(sipstack_seed_random);
    // A failed start does not stop the context from being made: sal_stack_running reports it and
    // sal_unlisten_ports tries the start again.
    start_stack();
    ua_log_osip_levels_follow_capture();
    // A presence NOTIFY whose document does not read is a bad request: the stack refuses it.
    sipstack_set_notify_body_check(sal_presence_notify_acceptable);
    Sal *sal = static_cast<Sal *>(calloc(1, sizeof(Sal)));
    if (sal == nullptr)
        return nullptr;
    sal->keepalive_period = 30;
    sal->double_reg = false;
    sal->use_rports = true;
    sal->use_101 = true;
    sal->reuse_authorization = false;
    sal->verify_server_certs = true;
    return sal;
}

void sal_uninit(Sal *sal)
{
    if (sal == nullptr)
        return;
    // The stack stops before the ops are released and the context is freed, while the callbacks
    // and the call list are still there for the loop below.
    sipstack_quit();
    free(sal->root_ca);
    sal->root_ca = nullptr;
    // The core's handler releases ops, which changes the list: walk a copy.
    MsList *calls = ms_list_copy(sal->calls);
    for (MsList *it = calls; it != nullptr; it = it->next) {
        if (sal->callbacks.call_released != nullptr)
            sal->callbacks.call_released(static_cast<SalOp *>(it->data));
    }
    ms_list_free(calls);
    free(sal);
    g_trace_installed = false;
    // Waits until neither helper is running, which also lets a later sal_init start them again.
    g_randomSeeder.join();
    g_cipherOpener.join();
}

void sal_warm_up(Sal *)
{
    g_cipherOpener.start(sipstack_open_cipher);
}

void sal_set_callbacks(Sal *sal, const SalCallbacks *callbacks)
{
    SalCallbacks &c = sal->callbacks;
    // The table is copied, so the caller's own may go away. The null slots tested below then get a
    // stub of the matching signature, so calling one logs a warning instead of jumping to null.
    c = *callbacks;
    if (c.call_received == nullptr)
        c.call_received = stub_op;
    if (c.call_ringing == nullptr)
        c.call_ringing = stub_op;
    if (c.call_accepted == nullptr)
        c.call_accepted = stub_op;
    if (c.call_updating == nullptr)
        c.call_updating = stub_op;
    if (c.call_terminated == nullptr)
        c.call_terminated = stub_op_text;
    if (c.call_failure == nullptr)
        c.call_failure = stub_failure;
    if (c.call_released == nullptr)
        c.call_released = stub_op;
    if (c.auth_requested == nullptr)
        c.auth_requested = stub_auth;
    if (c.auth_success == nullptr)
        c.auth_success = stub_auth;
    if (c.register_success == nullptr)
        c.register_success = stub_register;
    if (c.register_failure == nullptr)
        c.register_failure = stub_failure;
    if (c.dtmf_received == nullptr)
        c.dtmf_received = stub_dtmf;
    if (c.text_received == nullptr)
        c.text_received = stub_text;
    if (c.notify_received == nullptr)
        c.notify_received = stub_notify;
    if (c.notify_presence == nullptr)
        c.notify_presence = stub_presence;
    if (c.subscribe_received == nullptr)
        c.subscribe_received = stub_op_text;
    if (c.ping_reply == nullptr)
        c.ping_reply = stub_op;
}

void sal_set_user_pointer(Sal *sal, void *user_pointer)
{
    sal->user_pointer = user_pointer;
}
void *sal_get_user_pointer(const Sal *sal)
{
    return sal->user_pointer;
}
void sal_use_session_timers(Sal *sal, int expires)
{
    sal->session_expires = expires;
}
void sal_use_rport(Sal *sal, bool use_rports)
{
    // Only stored here; sal_listen_port hands it to the stack, so it has to be set before
    // listening.
    sal->use_rports = use_rports;
}
void sal_use_101(Sal *sal, bool use_101)
{
    sal->use_101 = use_101;
}
void sal_reuse_authorization(Sal *sal, bool reuse)
{
    sal->reuse_authorization = reuse;
}
void sal_set_root_ca(Sal *sal, const char *root_ca)
{
    // sal_listen_port reads this for TCP and TLS, so a change takes effect at the next listen.
    sal_assign_text(&sal->root_ca, root_ca);
}

void sal_verify_server_certificates(Sal *sal, bool verify)
{
    sal->verify_server_certs = verify;
    // Applied at once and also kept, because sal_listen_port sets it again for TCP and TLS.
    tls_set_verify_certificate(verify ? 1 : 0);
}

void sal_set_keepalive_period(Sal *sal, int period_ms)
{
    // Kept as well as applied: listening on TCP or TLS puts -1 in the stack, and a later UDP
    // listen restores this value.
    sal->keepalive_period = period_ms;
    sipstack_set_option(SIPSTACK_OPT_KEEPALIVE_PERIOD, &period_ms);
}

void sal_use_one_matching_codec_policy(Sal *sal, bool one)
{
    sal->one_matching_codec = one;
}
void sal_use_double_registrations(Sal *sal, bool enabled)
{
    sal->double_reg = enabled;
}
// Under the stack lock: the SIP thread reads these texts while it answers and builds requests.
void sal_set_user_agent(Sal *, const char *user_agent)
{
    SipStackLockGuard guard;
    sipstack_set_user_agent(user_agent);
}
void sal_set_brand_tag(Sal *, const char *tag)
{
    SipStackLockGuard guard;
    sipstack_set_brand_tag(tag);
}
void sal_set_second_tag(Sal *, const char *tag)
{
    SipStackLockGuard guard;
    sipstack_set_second_tag(tag);
}

int sal_listen_port(Sal *sal, const char *addr, int port, SalTransport transport, int is_secure)
{
    int proto = SIPSTACK_PROTO_UDP;
    // The options are set before the port opens. UDP passes on the stored keepalive period, while
    // TCP and TLS replace it with -1, whatever an earlier call left. TLS listens as
    // SIPSTACK_PROTO_TCP too and is told apart by is_secure.
    if (transport == SAL_TRANSPORT_UDP) {
        int period = sal->keepalive_period;
        sipstack_set_option(SIPSTACK_OPT_KEEPALIVE_PERIOD, &period);
    } else if (transport == SAL_TRANSPORT_TCP || transport == SAL_TRANSPORT_TLS) {
        int off = -1;
        sipstack_set_option(SIPSTACK_OPT_KEEPALIVE_PERIOD, &off);
        proto = SIPSTACK_PROTO_TCP;
        if (sal->root_ca != nullptr) {
            SalTlsConfig config;
            memset(&config, 0, sizeof config);
            snprintf(config.root_ca, sizeof config.root_ca, "%s", sal->root_ca);
            tls_set_client_context(&config);
        }
        tls_set_verify_certificate(sal->verify_server_certs ? 1 : 0);
    } else {
        ua_warning("unexpected proto, using datagram");
    }
    int rport = sal->use_rports ? 1 : 0;
    sipstack_set_option(SIPSTACK_OPT_USE_RPORT, &rport);
    // The stack's option is the negative one: use_101 true gives 0, false gives 1.
    int no_101 = sal->use_101 ? 0 : 1;
    sipstack_set_option(SIPSTACK_OPT_NO_101, &no_101);
    // A colon marks an IPv6 literal, so ::1 gives IPv6, while a dotted address or null gives IPv4.
    bool ipv6 = addr != nullptr && strchr(addr, ':') != nullptr;
    sipstack_enable_ipv6(ipv6 ? 1 : 0);
    // Security over UDP would be DTLS, so it is refused before the port opens.
    if (is_secure && proto == SIPSTACK_PROTO_UDP) {
        ua_fatal("SIP over DTLS is not supported yet.");
        return -1;
    }
    int rc = sipstack_listen_addr(proto, addr, port, ipv6 ? SIPSTACK_FAMILY_IPV6 : SIPSTACK_FAMILY_IPV4,
                                  is_secure);
    // Set only on success; sal_unlisten_ports uses it to tell whether there is a listening stack
    // to stop.
    if (rc == 0)
        sal->running = 1;
    return rc;
}

int sal_get_listening_port(Sal *)
{
    SipStackLockGuard guard;
    int port = sipstack_transport_port();
    guard.unlock();
    return port > 0 ? port : 0;
}

int sal_unlisten_ports(Sal *sal)
{
    // Ports are closed by stopping the whole stack, which is then started again so that a new
    // sal_listen_port can follow. A result of 0 means the stack is up afterwards.
    if (sal->running) {
        sipstack_quit();
        sal->running = 0;
    }
    return sipstack_running() ? 0 : start_stack();
}

int sal_stack_running(const Sal *)
{
    return sipstack_running();
}

int sal_iterate(Sal *sal)
{
    // Zero waiting times make this drain the queued events without blocking. A non-zero result
    // from sal_process_event leaves the event with this loop to free; after 0 it must not be
    // touched here.
    while (SipEvent *ev = sipstack_event_wait(0, 0)) {
        if (sal_process_event(sal, ev) != 0)
            sipstack_event_free(ev);
    }
    // Taken after the loop, so the event handlers do not run under this guard.
    SipStackLockGuard guard;
    sipstack_automatic_refresh();
    return 0;
}

void sal_get_default_local_ip(Sal *, int address_family, char *ip, size_t iplen)
{
    if (ip == nullptr || iplen == 0)
        return;
    // An empty text counts as a failure too. The buffer then gets a fixed fallback for the family,
    // so callers find a text either way and the error shows only in the log.
    if (sipstack_guess_localip(address_family, ip, iplen) != 0 || ip[0] == '\0') {
        snprintf(ip, iplen, "%s", address_family == AF_INET6 ? "::1" : "192.168.1.1");
        ua_error("Could not find default routable ip address !");
    }
}

} // extern "C"

// One whole registration exchange through the stack on loopback, without the relay: REGISTER, 401,
// REGISTER with Authorization, 200. The far end is a plain socket in the same thread that answers by
// copying the request's headers, so the CPU time counts the stack (and that small far end).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "sip_api.h"
#include "sip_auth.h"
#include "sip_context.h"
#include "sip_event.h"
#include "sipstack.h"
#include "sipstack_hooks.h"
#include "sipstack_transport.h"

namespace {

// Measures a full registration with both ends in one thread: the stack on its UDP transport, and a
// plain loopback socket that plays the registrar. step() runs the transactions so that a request
// leaves, answer() receives it, replies and lets the stack read the reply, and take() fetches the
// resulting event. An iteration goes through this twice, for the 401 and for the 200, and then
// removes the registration. start() must succeed first, since it opens both sockets and learns
// their ports.
struct Bench
{
    int peer = -1;
    int peer_port = 0;
    sockaddr_in stack_addr{};

    bool start()
    {
        if (sipstack_init() != 0)
            return false;
        sipstack_set_brand_tag("pl");
        strcpy(udp_transport.interface, "127.0.0.1");
        // Port 0 lets the system choose a free port; after open() the field holds the chosen one,
        // which stack_addr needs below.
        udp_transport.port = 0;
        if (udp_transport.open() != 0)
            return false;
        g_sipstack.transport = &udp_transport;
        strcpy(g_sipstack.transport_name, "UDP");
        sipstack_add_authentication_info("10086", "10086", "secret", nullptr, nullptr);
        peer = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(peer, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(peer, reinterpret_cast<sockaddr *>(&a), &len);
        peer_port = ntohs(a.sin_port);
        // Both ends are on loopback, so the peer's own address serves for the stack once the port
        // is replaced.
        stack_addr = a;
        stack_addr.sin_port = htons(uint16_t(udp_transport.port));
        return true;
    }

    void stop()
    {
        sipstack_quit();
        close(peer);
    }

    void step()
    {
        {
            SipStackLockGuard guard;
            // REGISTER is a non-INVITE request sent by the stack, so only this kind of client
            // transaction has to run.
            osip_nict_execute(g_sipstack.osip);
            osip_timers_nict_execute(g_sipstack.osip);
            sipstack_release_step();
        }
    }

    // The stack reads what the peer sent, as its run loop does.
    void stack_reads()
    {
        SipFdSet set;
        sip_fdset_zero(&set);
        int highest = -1;
        udp_transport.set_fdset(&set, nullptr, &highest);
        pollfd p{udp_transport_socket(), POLLIN, 0};
        // Waits at most a second for the datagram, so a lost one cannot hang the run here.
        poll(&p, 1, 1000);
        udp_transport.read_message(&set);
    }

    // The far end: receives one request and answers it.
    void answer(const char *status, const char *extra)
    {
        pollfd p{peer, POLLIN, 0};
        poll(&p, 1, 1000);
        unsigned char buf[4096];
        // Leaves one byte of the buffer free past the datagram, as the receive path does.
        ssize_t n = recv(peer, buf, sizeof buf - 1, 0);
        if (n <= 0)
            return;
        size_t len = size_t(n);
        int deciphered = 0;
        sip_datagram_unscramble(buf, &len, &deciphered);
        std::string req(reinterpret_cast<char *>(buf), len);
        std::string out = std::string("SIP/2.0 ") + status + "\r\n";
        for (const char *name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
            // The leading line break makes a name match only at the start of a line, so "To:" is
            // not found inside another header.
            size_t pos = req.find(std::string("\r\n") + name);
            if (pos == std::string::npos)
                continue;
            size_t end = req.find("\r\n", pos + 2);
            // pos is at the line break before the header: with pos 40 and end 60, the 18
            // characters from 42 are copied.
            out += req.substr(pos + 2, end - pos - 2);
            if (strcmp(name, "To:") == 0)
                out += ";tag=srv";
            out += "\r\n";
        }
        out += extra;
        out += "Content-Length: 0\r\n\r\n";
        // Sent as plain text; the receiver passes a datagram without the marker through unchanged.
        sendto(peer, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&stack_addr), sizeof stack_addr);
        stack_reads();
        step();
    }

    // Empties the queue and returns the first event of the type, which the caller then has to
    // free, or null if there was none. All others are freed here, later ones of the same type
    // included.
    SipEvent *take(int type)
    {
        SipEvent *found = nullptr;
        while (SipEvent *ev = sipstack_event_wait(0, 0)) {
            if (!found && ev->type == type)
                found = ev;
            else
                sipstack_event_free(ev);
        }
        return found;
    }
};

void BM_RegistrationExchange(benchmark::State &state)
{
    Bench b;
    if (!b.start()) {
        state.SkipWithError("stack did not start");
        return;
    }
    std::string registrar = "sip:127.0.0.1:" + std::to_string(b.peer_port);
    int done = 0;
    for (auto _ : state) {
        osip_message_t *msg = nullptr;
        SipStackLockGuard lock1;
        int rid = sipstack_register_build_initial_register("sip:10086@127.0.0.1", registrar.c_str(), nullptr,
                                                           3600, &msg);
        sipstack_register_send_register(rid, msg);
        // Released before step(), which takes the lock itself, and before the read in answer(),
        // which runs without it.
        lock1.unlock();
        b.step();
        b.answer("401 Unauthorized",
                 "WWW-Authenticate: Digest realm=\"pl\", nonce=\"abcdef\", qop=\"auth\"\r\n");
        SipEvent *ev = b.take(SIP_EVENT_REGISTRATION_FAILURE);
        {
            SipStackLockGuard guard;
            if (ev)
                sipstack_default_action(ev);
        }
        sipstack_event_free(ev);
        b.step();
        b.answer("200 OK", "Expires: 3600\r\n");
        ev = b.take(SIP_EVENT_REGISTRATION_SUCCESS);
        if (ev)
            done++;
        sipstack_event_free(ev);
        {
            SipStackLockGuard guard;
            // Without this each iteration would leave one more registration in the stack and the
            // later ones would not measure the same state.
            sipstack_register_remove(rid);
        }
        if (done % 200 == 0) {
            // Ended transactions wait on the garbage list for seconds; age them out between rounds.
            state.PauseTiming();
            {
                SipStackLockGuard guard;
                sipstack_age_by(1000);
            }
            b.step();
            state.ResumeTiming();
        }
    }
    // Counts only exchanges that ended in a success event, so a value below the iteration count
    // shows that some failed.
    state.counters["registered"] = benchmark::Counter(done);
    b.stop();
}
BENCHMARK(BM_RegistrationExchange)->Unit(benchmark::kMicrosecond);

} // namespace

// A started stack with its UDP transport open on 127.0.0.1 and no SIP thread: the test drives the
// transaction layer by steps, plays the far end on a loopback socket of its own and reads the events.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "peers/sip/sip_answer.h"
#include "sip_api.h"
#include "sip_context.h"
#include "sip_event.h"
#include "sip_osip_util.h"
#include "sipstack.h"
#include "sipstack_hooks.h"
#include "sipstack_transport.h"

class StackHarness : public ::testing::Test
{
  protected:
    int peer = -1;
    int peer_port = 0;
    int stack_port = 0;

    void SetUp() override
    {
        ASSERT_EQ(0, sipstack_init());
        sipstack_set_brand_tag("pl");
        sipstack_set_user_agent("windows_q_v1.2.0_pl_test");
        strcpy(udp_transport.interface, "127.0.0.1");
        udp_transport.port = 0;
        udp_transport.family = SIPSTACK_FAMILY_IPV4;
        ASSERT_EQ(0, udp_transport.open());
        stack_port = udp_transport.port;
        {
            SipStackLockGuard guard;
            g_sipstack.transport = &udp_transport;
            strcpy(g_sipstack.transport_name, "UDP");
        }
        peer = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(peer, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(peer, reinterpret_cast<sockaddr *>(&a), sizeof a));
        socklen_t len = sizeof a;
        getsockname(peer, reinterpret_cast<sockaddr *>(&a), &len);
        peer_port = ntohs(a.sin_port);
    }

    void TearDown() override
    {
        sipstack_quit();
        sipstack_set_t1_ms(0);
        if (peer >= 0)
            close(peer);
    }

    std::string peer_uri() const { return "sip:127.0.0.1:" + std::to_string(peer_port); }

    // One run-loop cycle without the wait: timers, state machines, release step.
    void step()
    {
        {
            SipStackLockGuard guard;
            sipstack_run_transactions(g_sipstack.osip);
            sipstack_release_step();
        }
    }

    // The next datagram the stack sent to the peer, deciphered and parsed; empty after timeout_ms.
    SipMessagePtr receive(int timeout_ms = 1000)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 10) {
            step();
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            unsigned char buf[5000];
            ssize_t n = recv(peer, buf, sizeof buf - 1, 0);
            if (n <= 0)
                continue;
            size_t len = size_t(n);
            int deciphered = 0;
            sip_datagram_unscramble(buf, &len, &deciphered);
            buf[len] = 0;
            last_text.assign(reinterpret_cast<char *>(buf), len);
            osip_message_t *m = nullptr;
            osip_message_init(&m);
            if (osip_message_parse(m, reinterpret_cast<char *>(buf), len) != 0) {
                osip_message_free(m);
                continue;
            }
            return SipMessagePtr(m);
        }
        return SipMessagePtr();
    }

    // Nothing more reaches the peer within timeout_ms.
    bool silent(int timeout_ms = 100) { return !receive(timeout_ms); }

    // With the stack locked: ages it so that the transaction is `seconds` old by the stack's clock. Its
    // stamps are whole seconds, so aged by a plain amount a second that turns while the test runs would
    // count as one more.
    static void age_to(const osip_transaction_t *tr, int64_t seconds)
    {
        sipstack_age_by(seconds - sip_tr_age(tr));
    }

    // Hands a SIP text to the stack as the UDP transport would.
    int deliver(const std::string &text)
    {
        return handle_incoming_message(text.data(), text.size(), udp_transport_socket(), "127.0.0.1",
                                       peer_port);
    }

    std::vector<SipEvent *> events()
    {
        std::vector<SipEvent *> out;
        while (SipEvent *ev = sipstack_event_wait(0, 0))
            out.push_back(ev);
        return out;
    }

    void drain()
    {
        for (SipEvent *ev : events())
            sipstack_event_free(ev);
    }

    // Takes events until one of the kind comes (freeing the others); NULL when none.
    SipEvent *event_of(int type)
    {
        SipEvent *found = nullptr;
        for (SipEvent *ev : events()) {
            if (!found && ev->type == type)
                found = ev;
            else
                sipstack_event_free(ev);
        }
        return found;
    }

    // A response text to a received request, with the given status line and extra header lines.
    static std::string answer(const osip_message_t *req, const std::string &status,
                              const std::string &extra = "", const std::string &to_tag = "peer1")
    {
        return sippeer::sip_answer(req, status, to_tag, extra);
    }

    std::string last_text;
};

inline std::string header_value(const osip_message_t *m, const char *name)
{
    const char *v = sip_header_value(m, name);
    return v ? v : "";
}

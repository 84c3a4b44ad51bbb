// The NAT keep-alive end to end: a REGISTER answered by SIPp behind the framing relay, then one
// 13-byte keep-alive per 20 s period to that registrar, on a controlled clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "sip_api.h"
#include "sip_relay_fixture.h"
#include "sipstack.h"
#include "sipstack_clock.h"

using namespace std::chrono_literals;

namespace {

std::atomic<int64_t> g_now_ms{1000000};
int64_t fake_clock()
{
    return g_now_ms.load();
}

class SipstackKeepAlive : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        sipstack_set_clock(fake_clock);
        ASSERT_EQ(0, sipstack_init());
        ASSERT_EQ(0, sipstack_listen_addr(SIPSTACK_PROTO_UDP, "127.0.0.1", 0, SIPSTACK_FAMILY_IPV4, 0));
        ASSERT_TRUE(sipp_.start(pltest::sipp_scenario("uas_register_200.xml"), {"-m", "1"}));
        std::string error;
        ASSERT_TRUE(relay_.start({.server_port = sipp_.port()}, &error)) << error;
    }
    void TearDown() override
    {
        sipstack_quit();
        sipstack_set_clock(nullptr);
    }
    void register_account()
    {
        osip_message_t *msg = nullptr;
        std::string proxy = "sip:127.0.0.1:" + std::to_string(relay_.client_port());
        SipStackLockGuard lock1;
        int rid = sipstack_register_build_initial_register("sip:10086@127.0.0.1", proxy.c_str(), nullptr,
                                                           3600, &msg);
        EXPECT_GT(rid, 0);
        EXPECT_EQ(0, sipstack_register_send_register(rid, msg));
        lock1.unlock();
        ASSERT_EQ(0, sipp_.wait_exit(20s)) << sipp_.message_log();
    }
    // Moves the clock on and lets the SIP thread run a cycle (and so its keep-alive tick).
    void advance(int64_t ms)
    {
        g_now_ms += ms;
        sipstack_wakeup();
    }
    pltest::SippPeer sipp_;
    pltest::SipRelay relay_;
};

TEST_F(SipstackKeepAlive, RegistrarGetsOneKeepAlivePerPeriod)
{
    register_account();
    advance(1); // a cycle: the period becomes 20000 and the first deadline is set
    std::this_thread::sleep_for(50ms);
    advance(20000);
    ASSERT_TRUE(relay_.wait_for_keepalives(1, 5s));
    std::vector<pltest::KeepAliveRecord> k = relay_.keepalives();
    EXPECT_EQ(10086, k[0].account);
    EXPECT_EQ("127.0.0.1:" + std::to_string(udp_transport.port), k[0].from);
    EXPECT_EQ(26u, k[0].hex.size()) << "13 bytes";
    advance(20000);
    ASSERT_TRUE(relay_.wait_for_keepalives(2, 5s));
    EXPECT_EQ(2u, relay_.keepalives().size());
}

TEST_F(SipstackKeepAlive, NoneForARegisterSentWhileTheKeepAliveWasOff)
{
    int off = 0;
    sipstack_set_option(SIPSTACK_OPT_KEEPALIVE_PERIOD, &off);
    register_account();
    int on = 20000;
    sipstack_set_option(SIPSTACK_OPT_KEEPALIVE_PERIOD, &on);
    for (int i = 0; i < 3; i++) {
        advance(20001);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(relay_.wait_for_keepalives(1, 300ms));
}

} // namespace

// Presence against SIPp behind the framing relay on 127.0.0.1, driving the SIP core itself: SIPp watches
// the client (SUBSCRIBE, the client's NOTIFY with its presence document, refresh, unsubscribe), known and
// refused subscribers, the bound on subscribers, and a friend whose SIPp notifier updates its status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "core_harness.h"
#include "log_capture.h"
#include "presence_body.h"
#include "sip_relay_fixture.h"

using namespace std::chrono_literals;

namespace {

std::string scenario(const char *name)
{
    const char *src = getenv("PL_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/telephony/core/scenarios/presence/" + name;
}

size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1))
        n++;
    return n;
}

// The client's presence document of "online" for sip:10086@127.0.0.1.
const char kOnlinePidf[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
    "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" entity=\"sip:10086@127.0.0.1\">\n"
    "<tuple id=\"sg89ae\">\n"
    "<status><basic>open</basic></status>\n"
    "<contact priority=\"0.8\">sip:10086@127.0.0.1</contact>\n"
    "</tuple>\n"
    "</presence>";

class PresenceSipp : public ::testing::Test {
protected:
    void SetUp() override
    {
        sipp_port = pltest::free_udp_port();
        std::string error;
        ASSERT_TRUE(relay.start({.server_port = sipp_port, .client_hint_port = h.sip_port()}, &error)) << error;
    }
    void TearDown() override
    {
        relay.stop();
        sal_presence_set_style(SalPresenceStylePidf);
    }

    // Runs SIPp with a scenario while the core cycles on another thread; SIPp's exit code.
    int run(pltest::SippPeer &sipp, const char *name, bool uac)
    {
        std::vector<std::string> args = {"-m", "1", "-key", "relay_port", std::to_string(relay.client_port())};
        if (uac)
            args.insert(args.begin(), "127.0.0.1:" + std::to_string(relay.sip_port()));
        if (!sipp.start(scenario(name), args, sipp_port))
            return -2;
        return cycle_until_exit(sipp);
    }

    int cycle_until_exit(pltest::SippPeer &sipp)
    {
        std::atomic<bool> stop{false};
        std::thread cycle([&] {
            while (!stop) {
                ua_core_iterate(&h.core);
                std::this_thread::sleep_for(10ms);
            }
        });
        int rc = sipp.wait_exit(15s);
        stop = true;
        cycle.join();
        return rc;
    }

    // Cycles the core until the condition holds (events SIPp caused may still be queued when it exits).
    template <typename Pred>
    bool cycle_until(Pred pred, std::chrono::milliseconds timeout = 5s)
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            ua_core_iterate(&h.core);
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    std::string relay_log() const
    {
        std::string out;
        for (const auto &w : relay.wire())
            out += w.dir + " framed=" + std::to_string(w.framed) + " " + w.problem + "\n" + w.text.substr(0, 60) + "\n";
        return out;
    }

    CoreHarness h;
    pltest::SipRelay relay;
    int sipp_port = 0;
};

TEST_F(PresenceSipp, WatcherGetsOurPresenceDocumentThenRefreshesAndEnds)
{
    LogCapture log;
    pltest::SippPeer sipp;
    ASSERT_EQ(run(sipp, "uac_subscribe_refresh_end.xml", true), 0) << sipp.message_log();
    const std::string wire = sipp.message_log();

    EXPECT_EQ(count(wire, "SIP/2.0 101 Dialog Establishement"), 1u);
    EXPECT_EQ(count(wire, "SIP/2.0 202 Accepted subscription"), 3u) << "new, refresh and ending SUBSCRIBE";
    EXPECT_NE(wire.find("NOTIFY sip:watcher@127.0.0.1:" + std::to_string(relay.client_port()) + " SIP/2.0"),
              std::string::npos)
        << wire;
    EXPECT_NE(wire.find("Event: presence"), std::string::npos);
    EXPECT_TRUE(std::regex_search(wire, std::regex("Subscription-State: active;expires=[0-9]+")));
    EXPECT_NE(wire.find("Content-Type: application/pidf+xml"), std::string::npos);
    EXPECT_TRUE(std::regex_search(wire, std::regex("Contact: <sip:10086@127\\.0\\.0\\.1>")));
    EXPECT_NE(wire.find(kOnlinePidf), std::string::npos) << wire;
    EXPECT_TRUE(std::regex_search(wire, std::regex("Content-Length: +" + std::to_string(sizeof kOnlinePidf - 1))));

    EXPECT_TRUE(cycle_until([&] { return h.core.subscribers == nullptr; }));
    ASSERT_EQ(h.new_subscribers.size(), 1u);
    EXPECT_EQ(h.new_subscribers[0].second, "<sip:watcher@127.0.0.1>");
    EXPECT_TRUE(log.contains("Probably a refresh subscribe", UA_LOG_WARNING));
    EXPECT_TRUE(log.contains("This susbscribe is not a new one but terminates an old one.", UA_LOG_WARNING));
    EXPECT_EQ(h.core.subscribers, nullptr) << "an accepted subscriber that left frees its place";
    EXPECT_EQ(h.core.sal->in_subscribes, nullptr);
}

TEST_F(PresenceSipp, KnownSubscriberIsAnsweredAgainAndRefusedOnceDenied)
{
    LogCapture log;
    for (int round = 0; round < 2; round++) {
        pltest::SippPeer sipp;
        ASSERT_EQ(run(sipp, "uac_subscribe_notified.xml", true), 0) << round << sipp.message_log();
        EXPECT_NE(sipp.message_log().find(kOnlinePidf), std::string::npos) << round;
    }
    EXPECT_EQ(h.new_subscribers.size(), 1u);
    ASSERT_EQ(ms_list_size(h.core.subscribers), 1);
    EXPECT_TRUE(log.contains("New subscriber found in friend list, in accept state."));
    EXPECT_EQ(ms_list_size(h.core.sal->in_subscribes), 1) << "the second subscription replaced the first";

    auto *subscriber = static_cast<UaFriend *>(h.core.subscribers->data);
    subscriber->pol = UaSPDeny;
    pltest::SippPeer refused;
    ASSERT_EQ(run(refused, "uac_subscribe_refused.xml", true), 0) << refused.message_log();
    EXPECT_NE(refused.message_log().find("SIP/2.0 401"), std::string::npos);
    EXPECT_EQ(log.count_containing("because we already rejected it once."), 1);
    EXPECT_EQ(ms_list_size(h.core.sal->in_subscribes), 1) << "the refused op is released";
}

TEST_F(PresenceSipp, SubscribersBeyondTheBoundAreRefused)
{
    for (int i = 0; i < UA_MAX_SUBSCRIBERS; i++)
        ua_core_add_subscriber(&h.core, ("sip:user" + std::to_string(i) + "@127.0.0.1").c_str(), nullptr);
    ASSERT_EQ(ms_list_size(h.core.subscribers), UA_MAX_SUBSCRIBERS);
    LogCapture log;
    pltest::SippPeer sipp;
    ASSERT_EQ(run(sipp, "uac_subscribe_refused.xml", true), 0) << sipp.message_log();
    EXPECT_EQ(ms_list_size(h.core.subscribers), UA_MAX_SUBSCRIBERS);
    EXPECT_EQ(log.count_containing("subscription from <sip:watcher@127.0.0.1> declined"), 1);
    EXPECT_EQ(h.core.sal->in_subscribes, nullptr);
}

TEST_F(PresenceSipp, FriendIsSubscribedAfterThreeSecondsOfNetworkAndFollowsTheNotifies)
{
    const std::string address = "sip:buddy@127.0.0.1:" + std::to_string(relay.client_port());
    UaFriend *buddy = ua_friend_new_with_address(address.c_str());
    ASSERT_NE(buddy, nullptr);
    // Added while the core starts up: it waits for the initial subscriptions.
    h.core.state = UA_GLOBAL_STARTUP;
    ua_core_add_friend(&h.core, buddy);
    h.core.state = UA_GLOBAL_ON;
    EXPECT_TRUE(buddy->commit);

    pltest::SippPeer sipp;
    ASSERT_TRUE(sipp.start(scenario("uas_notifier.xml"),
                           {"-m", "1", "-key", "relay_port", std::to_string(relay.client_port())}, sipp_port));
    h.core.network_up_time = ua_core_now();
    h.advance(3);
    ua_core_iterate(&h.core);
    EXPECT_EQ(buddy->outsub, nullptr) << "three seconds of network are not enough";
    h.advance(1);
    ua_core_iterate(&h.core);
    EXPECT_NE(buddy->outsub, nullptr);
    EXPECT_TRUE(buddy->subscribe_active);
    EXPECT_FALSE(buddy->commit);

    ASSERT_EQ(cycle_until_exit(sipp), 0) << sipp.message_log() << relay_log();
    const std::string wire = sipp.message_log();
    EXPECT_NE(wire.find("SUBSCRIBE " + address + " SIP/2.0"), std::string::npos) << wire;
    EXPECT_NE(wire.find("Expires: 600"), std::string::npos);
    EXPECT_EQ(count(wire, "SIP/2.0 200 OK"), 2u);
    EXPECT_EQ(count(wire, "SIP/2.0 400 Bad Request"), 1u) << "the unreadable document";

    EXPECT_TRUE(cycle_until([&] { return buddy->outsub == nullptr; }));
    EXPECT_EQ(h.presence_notices, (std::vector<int>{UaStatusAway, UaStatusOnThePhone}))
        << "the unreadable document changed nothing";
    EXPECT_EQ(buddy->status, UaStatusOnThePhone);
    EXPECT_EQ(buddy->outsub, nullptr) << "the notifier ended the subscription";
    EXPECT_FALSE(buddy->subscribe_active);
    EXPECT_EQ(sal_presence_get_style(), SalPresenceStyleXpidf) << "learned from the XPIDF document";
}

}  // namespace

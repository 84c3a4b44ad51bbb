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
#include "sip_osip_util.h"
#include "sip_records.h"
#include "sip_relay_fixture.h"
#include "sipstack.h"
#include "ua_proxy_config.h"

using namespace std::chrono_literals;

namespace {

// Without PL_SOURCE_DIR the path is relative, and the tests must then run from the source root.
std::string scenario(const char *name)
{
    const char *src = getenv("PL_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/telephony/core/scenarios/presence/" + name;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1))
        n++;
    return n;
}

// The first message in SIPp's log that starts with the text, up to the log's next separator line.
std::string message_starting(const std::string &log, const std::string &start)
{
    // The line end in front ties the text to the start of a line, so the same words inside a
    // header do not match. Adding 1 to the position drops it from the result, and a text that is
    // not found gives an empty string.
    size_t from = log.find("\n" + start);
    if (from == std::string::npos)
        return {};
    // Without a further separator the message runs to the end of the log.
    size_t to = log.find("\n----", from + 1);
    return log.substr(from + 1, to == std::string::npos ? std::string::npos : to - from - 1);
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

// Connects three parties: the core in h, the relay in the middle and SIPp on sipp_port. SIPp sends
// to the relay's sip_port(), and addresses meant for the core to reach SIPp carry the relay's
// client_port(). Tests start SIPp either through run() or by hand when they need to act while the
// scenario is in progress.
class PresenceSipp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The port is picked before the relay starts, because the relay has to know where SIPp
        // will listen. The core already exists at this point, being a member, so its own port can
        // be passed as well.
        sipp_port = pltest::free_udp_port();
        std::string error;
        ASSERT_TRUE(relay.start({.server_port = sipp_port, .client_hint_port = h.sip_port()}, &error))
            << error;
    }
    // The style is global and some tests change or learn it; without the reset the next test would
    // begin with XPIDF documents.
    void TearDown() override
    {
        relay.stop();
        sal_presence_set_style(SalPresenceStylePidf);
    }

    // Runs SIPp with a scenario while the core cycles on another thread; SIPp's exit code.
    int run(pltest::SippPeer &sipp, const char *name, bool uac)
    {
        // One call ends SIPp, and the key lets a scenario write the relay's port into its
        // messages.
        std::vector<std::string> args = {"-m", "1", "-key", "relay_port",
                                         std::to_string(relay.client_port())};
        // A scenario that calls needs the address to call, one that waits does not.
        if (uac)
            args.insert(args.begin(), "127.0.0.1:" + std::to_string(relay.sip_port()));
        // A SIPp that could not be started gives -2, which also fails the tests' comparison with
        // 0.
        if (!sipp.start(scenario(name), args, sipp_port))
            return -2;
        return cycle_until_exit(sipp);
    }

    // Waiting for SIPp blocks this thread, so the core has to be cycled on another one or nobody
    // would answer. The thread is joined before returning; from then on the test may read and
    // iterate the core again without two threads touching it.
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
    template <typename Pred> bool cycle_until(Pred pred, std::chrono::milliseconds timeout = 5s)
    {
        // The condition is tested before the deadline and before the first cycle, so one that
        // already holds returns at once. The core is cycled on the calling thread, hence not while
        // cycle_until_exit() is running.
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            ua_core_iterate(&h.core);
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Sums up each relayed message with the first 60 characters of its text, for use in failure
    // output.
    std::string relay_log() const
    {
        std::string out;
        for (const auto &w : relay.wire())
            out += w.dir + " framed=" + std::to_string(w.framed) + " " + w.problem + "\n" +
                   w.text.substr(0, 60) + "\n";
        return out;
    }

    // Members are destroyed in reverse order, so the relay goes before the core.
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
    // The request goes to the relay's client port, because that is the address the watcher is
    // reached at.
    const std::string notify = message_starting(
        wire, "NOTIFY sip:watcher@127.0.0.1:" + std::to_string(relay.client_port()) + " SIP/2.0");
    ASSERT_FALSE(notify.empty()) << wire;
    EXPECT_NE(notify.find("\nEvent: presence"), std::string::npos) << notify;
    // A second may pass between accepting the subscription and writing the header, so 599 is
    // accepted as well.
    EXPECT_TRUE(std::regex_search(notify, std::regex("\nSubscription-State: active;expires=(600|599)")));
    EXPECT_NE(notify.find("\nContent-Type: application/pidf+xml"), std::string::npos);
    EXPECT_TRUE(std::regex_search(notify, std::regex("\nFrom: <sip:10086@127\\.0\\.0\\.1>;tag=[0-9]+")));
    EXPECT_TRUE(std::regex_search(notify, std::regex("\nTo: <sip:watcher@127\\.0\\.0\\.1>;tag=[0-9]+w1")));
    EXPECT_NE(notify.find("\nContact: <sip:10086@127.0.0.1:" + std::to_string(h.sip_port()) + ">"),
              std::string::npos);
    // The size of the array includes the terminating zero, which is not part of the body.
    EXPECT_TRUE(std::regex_search(
        notify, std::regex("\nContent-Length: +" + std::to_string(sizeof kOnlinePidf - 1))));
    // The body line by line; its length (above) shows that no line end follows "</presence>".
    const size_t body = notify.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    // Skips the four characters of the empty line. Line ends after the document are then removed,
    // since the log may add them.
    std::string document = notify.substr(body + 4);
    while (!document.empty() && (document.back() == '\n' || document.back() == '\r'))
        document.pop_back();
    EXPECT_EQ(document, kOnlinePidf);

    EXPECT_TRUE(cycle_until([&] { return h.core.subscribers == nullptr; }));
    // Three SUBSCRIBE requests were accepted, but the refresh and the ending one are not announced
    // as new subscribers.
    ASSERT_EQ(h.new_subscribers.size(), 1u);
    EXPECT_EQ(h.new_subscribers[0].second, "<sip:watcher@127.0.0.1>");
    EXPECT_TRUE(log.contains("Probably a refresh subscribe", UA_LOG_WARNING));
    EXPECT_TRUE(log.contains("This susbscribe is not a new one but terminates an old one.", UA_LOG_WARNING));
    EXPECT_EQ(h.core.subscribers, nullptr) << "an accepted subscriber that left frees its place";
    EXPECT_EQ(h.core.sal->in_subscribes, nullptr);
}

// The same watcher subscribes three times. The first run puts it on the subscriber list, the
// second finds it there and is answered without another announcement, and the third meets a policy
// of UaSPDeny and gets a 401.
TEST_F(PresenceSipp, KnownSubscriberIsAnsweredAgainAndRefusedOnceDenied)
{
    LogCapture log;
    pltest::SippPeer first;
    ASSERT_EQ(run(first, "uac_subscribe_notified.xml", true), 0) << first.message_log();
    EXPECT_NE(first.message_log().find(kOnlinePidf), std::string::npos);
    // A NOTIFY we received in XPIDF switches the documents we write (as if learned).
    sal_presence_set_style(SalPresenceStyleXpidf);
    pltest::SippPeer second;
    ASSERT_EQ(run(second, "uac_subscribe_notified.xml", true), 0) << second.message_log();
    const std::string notify = message_starting(second.message_log(), "NOTIFY sip:watcher");
    EXPECT_NE(notify.find("\nContent-Type: application/xpidf+xml"), std::string::npos) << notify;
    EXPECT_NE(notify.find(
                  "<?xml version=\"1.0\"?>\n<!DOCTYPE presence PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" "
                  "\"xpidf.dtd\">\n<presence>\n<presentity uri=\"sip:10086@127.0.0.1;method=SUBSCRIBE\" />\n"
                  "<atom id=\"1000\">\n<address uri=\"sip:10086@127.0.0.1\" priority=\"0.800000\">\n"
                  "<status status=\"open\" />\n<msnsubstatus substatus=\"online\" />\n</address>\n</atom>\n"
                  "</presence>"),
              std::string::npos)
        << notify;
    EXPECT_EQ(h.new_subscribers.size(), 1u);
    ASSERT_EQ(ms_list_size(h.core.subscribers), 1);
    EXPECT_TRUE(log.contains("New subscriber found in friend list, in accept state."));
    EXPECT_EQ(ms_list_size(h.core.sal->in_subscribes), 1) << "the second subscription replaced the first";

    auto *subscriber = static_cast<UaFriend *>(h.core.subscribers->data);
    // The list holds the friend itself, so this write changes the policy that the next SUBSCRIBE
    // meets.
    subscriber->pol = UaSPDeny;
    pltest::SippPeer refused;
    ASSERT_EQ(run(refused, "uac_subscribe_refused.xml", true), 0) << refused.message_log();
    EXPECT_NE(refused.message_log().find("SIP/2.0 401"), std::string::npos);
    EXPECT_EQ(log.count_containing("because we already rejected it once."), 1);
    EXPECT_EQ(ms_list_size(h.core.sal->in_subscribes), 1) << "the refused op is released";
}

// The list is filled with different addresses first, none of them the watcher's, so the watcher
// counts as new and would be one too many. The refusal must leave both the list and the incoming
// subscriptions as they were.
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

// A friend added during start-up is just marked with commit, and the subscription follows from a
// later cycle. The network has to be up for more than three seconds: at 3 nothing happens, at 4
// the SUBSCRIBE goes out.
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

    // SIPp listens before the clock is moved, so it is there when the SUBSCRIBE arrives.
    pltest::SippPeer sipp;
    ASSERT_TRUE(sipp.start(scenario("uas_notifier.xml"),
                           {"-m", "1", "-key", "relay_port", std::to_string(relay.client_port())},
                           sipp_port));
    // The harness clock is moved by hand from here, so the delay takes no real time.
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
    const std::string subscribe = message_starting(wire, "SUBSCRIBE " + address + " SIP/2.0");
    ASSERT_FALSE(subscribe.empty()) << wire;
    EXPECT_NE(subscribe.find("\nEvent: presence"), std::string::npos) << subscribe;
    EXPECT_NE(subscribe.find("\nExpires: 600"), std::string::npos);
    // The line ends right after the parameter: the first request has no To tag, as the other side
    // has not answered yet. The From header below already carries a tag.
    EXPECT_TRUE(std::regex_search(subscribe, std::regex("\nTo: <" + address + ">;brand=pl\r?\n")));
    EXPECT_TRUE(std::regex_search(
        subscribe, std::regex("\nFrom: <sip:[^@]+@127\\.0\\.0\\.1:" + std::to_string(h.sip_port()) +
                              ">;brand=pl;tag=[0-9]+")));
    EXPECT_EQ(count(wire, "SIP/2.0 200 OK"), 2u);
    const std::string refusal = message_starting(wire, "SIP/2.0 400 Bad Request");
    // An answer repeats the CSeq of its request, which ties this 400 to the NOTIFY numbered 2.
    EXPECT_NE(refusal.find("\nCSeq: 2 NOTIFY"), std::string::npos) << "the unreadable document: " << wire;

    // SIPp may have exited before the core has handled the last NOTIFY, so the core is cycled on
    // until the subscription is gone.
    EXPECT_TRUE(cycle_until([&] { return buddy->outsub == nullptr; }));
    EXPECT_EQ(h.presence_notices, (std::vector<int>{UaStatusAway, UaStatusOnThePhone}))
        << "the unreadable document changed nothing";
    EXPECT_EQ(buddy->status, UaStatusOnThePhone);
    EXPECT_EQ(buddy->outsub, nullptr) << "the notifier ended the subscription";
    EXPECT_FALSE(buddy->subscribe_active);
    EXPECT_EQ(sal_presence_get_style(), SalPresenceStyleXpidf) << "learned from the XPIDF document";
}

// True when the last NOTIFY to a watcher has its final answer.
bool last_notify_answered()
{
    bool answered = false;
    {
        // The lock is held for the whole walk over the stack's lists and released at the end of
        // this block, before the result is returned.
        SipStackLockGuard guard;
        for (SipNotification *n = g_sipstack.notifications; n; n = n->next)
            for (SipDialog *d = n->dialogs; d; d = d->next) {
                // Null when there is no such transaction, which counts as not answered.
                osip_transaction_t *tr = notification_last_notify(n, d);
                // Once one dialog qualifies the result stays true, which is enough with the single
                // watcher of the test below.
                answered = answered || (tr && sip_tr_finished(tr));
            }
    }
    return answered;
}

// SIPp is started by hand here, because the core has to shut down while the scenario is still
// waiting for the end of its subscription.
TEST_F(PresenceSipp, ShutDownEndsTheWatchersSubscription)
{
    pltest::SippPeer sipp;
    ASSERT_TRUE(sipp.start(scenario("uac_subscribe_until_closed.xml"),
                           {"127.0.0.1:" + std::to_string(relay.sip_port()), "-m", "1", "-key", "relay_port",
                            std::to_string(relay.client_port())},
                           sipp_port));
    // Waiting for the subscriber alone would not do: the shutdown could then come while the first
    // NOTIFY is still without its answer.
    ASSERT_TRUE(cycle_until([&] { return h.core.subscribers != nullptr && last_notify_answered(); }, 10s));
    h.shutdown();
    ASSERT_EQ(sipp.wait_exit(15s), 0) << sipp.message_log();
    const std::string wire = sipp.message_log();
    size_t first = wire.find("\nNOTIFY sip:watcher");
    ASSERT_NE(first, std::string::npos);
    // Starts the search behind the word NOTIFY of the first match, 1 for the line end and 6 for
    // the word, so that the same message is not found again.
    const std::string closing = message_starting(wire.substr(first + 1 + 6), "NOTIFY sip:watcher");
    ASSERT_FALSE(closing.empty()) << wire;
    EXPECT_NE(closing.find("\nSubscription-State: terminated;reason=noresource"), std::string::npos)
        << closing;
    EXPECT_NE(closing.find("\nEvent: presence"), std::string::npos);
    EXPECT_NE(closing.find("<basic>closed</basic>"), std::string::npos) << "the offline document";
}

// The counterpart for outgoing subscriptions: shutting down must send a SUBSCRIBE that ends the
// friend's subscription inside its existing dialog.
TEST_F(PresenceSipp, ShutDownUnsubscribesFromFriends)
{
    pltest::SippPeer sipp;
    ASSERT_TRUE(sipp.start(scenario("uas_notifier_until_unsubscribed.xml"),
                           {"-m", "1", "-key", "relay_port", std::to_string(relay.client_port())},
                           sipp_port));
    UaFriend *buddy =
        ua_friend_new_with_address(("sip:buddy@127.0.0.1:" + std::to_string(relay.client_port())).c_str());
    ua_core_add_friend(&h.core, buddy); // after start-up: subscribed at once
    ASSERT_NE(buddy->outsub, nullptr);
    // Waits until the first status has arrived and the subscription has a dialog id, so that the
    // shutdown has a dialog to end.
    ASSERT_TRUE(cycle_until([&] { return buddy->status == UaStatusOnline && buddy->outsub->did > 0; }, 10s));
    h.shutdown();
    ASSERT_EQ(sipp.wait_exit(15s), 0) << sipp.message_log();
    const std::string wire = sipp.message_log();
    const size_t first = wire.find("\nSUBSCRIBE sip:buddy");
    ASSERT_NE(first, std::string::npos);
    // Skips the first SUBSCRIBE as above, with 9 for the length of that word.
    const std::string ending = message_starting(wire.substr(first + 1 + 9), "SUBSCRIBE sip:buddy");
    ASSERT_FALSE(ending.empty()) << wire;
    // An expiry of 0 is how SIP ends a subscription.
    EXPECT_NE(ending.find("\nExpires: 0"), std::string::npos) << ending;
    EXPECT_NE(ending.find("\nEvent: presence"), std::string::npos);
    // The To tag now carries the one SIPp gave, which ends in buddy1, so the request belongs to
    // the established dialog.
    EXPECT_TRUE(std::regex_search(ending, std::regex("\nTo: <sip:buddy@[^>]+>[^\r\n]*;tag=[0-9]+buddy1")))
        << ending;
    EXPECT_NE(ending.find("\nCSeq: 21 SUBSCRIBE"), std::string::npos) << "the dialog's next CSeq";
}

// No call here asks for a PUBLISH outright; adding an account with publishing enabled is enough.
// The identity is given with a display name in angle bracket form, while the request line and the
// document's entity must carry the bare address.
TEST_F(PresenceSipp, AccountPublishesOurStatus)
{
    pltest::SippPeer sipp;
    ASSERT_TRUE(sipp.start(scenario("uas_publish.xml"), {"-m", "1"}, sipp_port));
    // The address names the relay's port, so the request reaches SIPp through the relay.
    const std::string identity = "sip:10086@127.0.0.1:" + std::to_string(relay.client_port());
    UaProxyConfig *cfg = ua_proxy_config_new();
    ua_proxy_config_set_identity(cfg, ("\"Me\" <" + identity + ">").c_str());
    ua_proxy_config_set_server_addr(cfg, identity.c_str());
    ua_proxy_config_enable_publish(cfg, 1);
    ASSERT_EQ(ua_core_add_proxy_config(&h.core, cfg), 0);
    ASSERT_EQ(cycle_until_exit(sipp), 0) << sipp.message_log();

    const std::string wire = sipp.message_log();
    const std::string publish = message_starting(wire, "PUBLISH " + identity + " SIP/2.0");
    ASSERT_FALSE(publish.empty()) << wire;
    EXPECT_NE(publish.find("\nEvent: presence"), std::string::npos) << publish;
    EXPECT_NE(publish.find("\nExpires: 300"), std::string::npos);
    EXPECT_NE(publish.find("\nContent-Type: application/pidf+xml"), std::string::npos);
    EXPECT_NE(publish.find("entity=\"" + identity +
                           "\">\n<tuple id=\"sg89ae\">\n<status><basic>open</basic></status>\n"
                           "<contact priority=\"0.8\">" +
                           identity + "</contact>\n</tuple>\n</presence>"),
              std::string::npos)
        << "the document of our status, its entity the identity's address";
    // The publication is still listed after SIPp has finished, as the single entry.
    EXPECT_EQ(ms_list_size(h.core.sal->other_transactions), 1);
}

} // namespace

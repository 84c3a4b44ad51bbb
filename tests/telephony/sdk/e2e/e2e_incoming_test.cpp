// Incoming calls through the SP_ functions: SIPp (behind the framing relay) calls the registered client
// twice. The first call rings as (4, 2, text, 101, display name) and is never answered; the second,
// while the first exists, is refused busy; the core ends the first after more than 120 s of ringing on
// its whole-second clock.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e_fixture.h"
#include "phone_sdk.h"
#include "temp_folder.h"

using namespace e2e;

namespace {

TEST(SdkIncomingCall, RingsWithTheDisplayNameRefusesASecondCallAndEndsAfterTheRingTimeout)
{
    voice_without_devices(); // no media needed
    freeze_core_clock();
    Service service; // first the registrar, so that the relay knows where the client is
    ASSERT_TRUE(start_registered(service, {}));
    service.sipp.stop();

    // The caller: the same SIPp port behind the relay, two calls 500 ms apart.
    std::string scenario = scenario_file("uac_incoming.xml");
    std::string text;
    {
        std::ifstream f(scenario);
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
    }
    for (size_t p = text.find("@RELAY@"); p != std::string::npos; p = text.find("@RELAY@"))
        text.replace(p, 7, std::to_string(service.relay_port()));
    TempFolder folder("pl_e2e_uac."); // before the caller, so that it goes after it
    ASSERT_FALSE(folder.Path().empty());
    const std::string path = folder.File("uac_incoming.xml");
    std::ofstream(path) << text;
    pltest::SippPeer caller;
    ASSERT_TRUE(caller.start(path,
                             {"127.0.0.1:" + std::to_string(service.relay.sip_port()), "-m", "2", "-r", "1",
                              "-rp", "500", "-mp", std::to_string(pltest::free_udp_port())},
                             service.sipp_port));

    std::optional<SdkEvent> incoming = events().next(10s);
    ASSERT_TRUE(incoming) << caller.message_log();
    EXPECT_EQ(describe({4, 2, "\"Zhang San (call ended)\" <sip:13800138000@127.0.0.1> is contacting you.",
                        101, true, "Zhang San (call ended)"}),
              describe(*incoming))
        << "a caller's display name never turns the call into another event";

    // The second call is refused busy and reported to no one.
    ASSERT_TRUE(service.wait_for_client_requests("SIP/2.0 486", 1, 10s)) << caller.message_log();
    EXPECT_EQ("(none)", describe_all(events().drain(100ms)));

    // Ringing for exactly 120 s is not too long yet; one second more is.
    advance_core_clock(120);
    EXPECT_EQ("(none)", describe_all(events().drain(300ms)));
    advance_core_clock(1);
    std::optional<SdkEvent> ended = events().next(5s);
    ASSERT_TRUE(ended) << caller.message_log();
    EXPECT_EQ(describe({5, 1, "Call ended", 0}), describe(*ended));
    ASSERT_EQ(0, caller.wait_exit(10s)) << caller.message_log();
    EXPECT_EQ(0, SP_destroy());

    const std::string log = caller.message_log();
    size_t ringing = messages_starting(log, "SIP/2.0 180").size();
    EXPECT_EQ(1u, ringing) << "only the first call rings";
    EXPECT_EQ(1u, messages_starting(log, "SIP/2.0 486").size());
    EXPECT_EQ(1u, messages_starting(log, "SIP/2.0 603").size())
        << "the ring time-out declines the first call";
    EXPECT_TRUE(messages_starting(log, "SIP/2.0 200").empty()) << "no incoming call is ever answered";
}

} // namespace

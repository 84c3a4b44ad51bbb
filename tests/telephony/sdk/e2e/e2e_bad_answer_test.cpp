// Answers a careful client must survive, through the SP_ functions: a body that is not SDP, an answer
// without a common codec, a 200 sent again and a 200 of a second branch, and no answer at all. Each
// time the SDK reports a sensible event and the call ends cleanly (these also run in the ASan build).
#include <gtest/gtest.h>

#include "e2e_fixture.h"
#include "phone_sdk.h"
#include "sip_osip_util.h"

using namespace e2e;

namespace {

// An answer whose media cannot be used: the call is acknowledged, ended with a BYE and reported failed.
class SdkUnusableAnswer : public ::testing::TestWithParam<const char *>
{
};

TEST_P(SdkUnusableAnswer, FailsTheCallWithoutMedia)
{
    voice_on_file_device();
    Service service;
    ASSERT_TRUE(start_registered(service, {.call_part = GetParam(), .dialogs = 2}));
    EXPECT_EQ(0, SP_request_call(kNumber));
    std::optional<SdkEvent> failed = events().next(10s);
    ASSERT_TRUE(failed) << service.log();
    EXPECT_EQ(describe({3, 1, "Call aborted", 530}), describe(*failed));
    ASSERT_TRUE(service.wait_for_client_requests("BYE ", 1, 5s)) << service.log();
    EXPECT_EQ("(none)", describe_all(events().drain(300ms)));
    EXPECT_TRUE(sound_starts().empty());
    EXPECT_EQ(0, SP_destroy());
    EXPECT_EQ(0, service.wait_exit(10s)) << service.log();
}

INSTANTIATE_TEST_SUITE_P(FarEnd, SdkUnusableAnswer,
                         ::testing::Values("call_broken_sdp.xml", "call_no_common_codec.xml"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param).find("broken") != std::string::npos
                                        ? "BrokenSdp"
                                        : "NoCommonCodec";
                         });

TEST(SdkBadAnswer, RepeatedAndForkedAnswersConnectOnce)
{
    voice_on_file_device();
    Service service;
    ASSERT_TRUE(start_registered(
        service, {.call_part = "call_duplicated_200.xml", .dialogs = 2, .sipp_args = {"-nr"}}));
    EXPECT_EQ(0, SP_request_call(kNumber));
    std::optional<SdkEvent> answered = events().next(10s);
    ASSERT_TRUE(answered) << service.log();
    EXPECT_EQ(SP_EV_CALL, answered->type);
    EXPECT_EQ(SP_ST_CONNECTED, answered->state);
    // The second branch is acknowledged and ended; the call goes on.
    ASSERT_TRUE(service.wait_for_client_requests("BYE ", 1, 5s)) << service.log();
    EXPECT_EQ("(none)", describe_all(events().drain(300ms)));
    EXPECT_EQ(1u, wait_for_sound_starts(1).size());
    EXPECT_EQ(0, SP_hangup_call());
    std::optional<SdkEvent> ended = events().next(5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(describe({5, 1, "Call ended", 0}), describe(*ended));
    ASSERT_TRUE(service.wait_for_client_requests("BYE ", 2, 5s)) << service.log();
    EXPECT_EQ(0, SP_destroy());
    EXPECT_EQ(0, service.wait_exit(10s)) << service.log();
    std::vector<std::string> byes = messages_starting(service.log(), "BYE ");
    ASSERT_EQ(2u, byes.size());
    EXPECT_NE(std::string::npos, byes[0].find("second")) << "first the stray branch";
    EXPECT_NE(std::string::npos, byes[1].find("first")) << "then the call";
}

TEST(SdkBadAnswer, NoAnswerAtAllEndsAsNoResponse)
{
    voice_without_devices(); // no media needed
    // The INVITE transaction times out after 64 T1 (3.2 s here instead of 128 s); the stack keeps the
    // ended call another 10 s on its clock, which the test moves on while it waits.
    sipstack_set_t1_ms(50);
    Service service;
    ASSERT_TRUE(start_registered(service, {.call_part = "call_no_answer.xml", .dialogs = 2}));
    EXPECT_EQ(0, SP_request_call(kNumber));
    std::optional<SdkEvent> failed;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         !failed && std::chrono::steady_clock::now() < end;) {
        failed = events().next(200ms);
        if (!failed)
            age_sip_stack(2);
    }
    ASSERT_TRUE(failed) << service.log();
    EXPECT_EQ(describe({3, 1, "No response.", 408}), describe(*failed));
    EXPECT_EQ("(none)", describe_all(events().drain(300ms)));
    EXPECT_EQ(0, SP_destroy());
    EXPECT_EQ(0, service.wait_exit(10s)) << service.log();
    EXPECT_GT(messages_starting(service.log(), "INVITE ").size(), 1u)
        << "the INVITE was sent again meanwhile";
}

} // namespace

// The SDK without a voice engine (no sound device): it starts, says why it runs without media, and the
// media functions fail. The voice engine's notices still arrive, and a media time-out hangs up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "phone_internal.h"
#include "phone_sdk.h"
#include "sdk_test_support.h"
#include "telephony/core/log_capture.h"
#include "voice.h"

namespace {

TEST(SdkWithoutVoiceEngine, RunsWithoutMediaAndStillHearsTheNotices)
{
    sdk_test::use_file_audio_device(0);
    LogCapture log;
    sdk_test::Recorder recorder;
    ASSERT_EQ(SP_init("windows", "pl", "2.0.1.5"), 0);
    EXPECT_TRUE(log.contains("VoE_init Failed"));
    EXPECT_EQ(voice_get_state(), VOICE_STATE_NONE);
    ASSERT_TRUE(recorder.wait_for(0));
    EXPECT_EQ(recorder.events()[0].type, SP_EV_READY);

    EXPECT_EQ(SP_send_DTMF('1'), -1);
    EXPECT_EQ(SP_record_start("/tmp/sdk_voice_test.wav"), -1);
    EXPECT_EQ(SP_record_stop(), -1);

    // The notices come from the engine's own threads; here from the test's.
    voice_event_dispatch(VOICE_EVENT_RTP_RECEIVED, 4, "Channel[0]RTP recevied!!!\n");
    voice_event_dispatch(VOICE_EVENT_RTP_TIMEOUT, 0, "Channel[0]RTP timeout!!!\n");
    ASSERT_TRUE(recorder.wait_for(2));
    auto events = recorder.events();
    EXPECT_EQ(events[1].type, SP_EV_CALL);
    EXPECT_EQ(events[1].state, SP_ST_RINGING);
    EXPECT_EQ(events[1].code, 180);
    EXPECT_EQ(events[2].type, SP_EV_CALL_END);
    EXPECT_EQ(events[2].state, SP_ST_DONE);
    EXPECT_EQ(events[2].code, 2);
    EXPECT_EQ(events[2].text, "Channel[0]RTP timeout!!!\n");
    for (int i = 0; i < 500 && !log.contains("RTP timeout to receive, hangup self!!!\n"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(log.contains("RTP timeout to receive, hangup self!!!\n"));

    EXPECT_EQ(SP_destroy(), 0);
    EXPECT_TRUE(log.contains("Terminating..."));
    // After the stop a late notice is dropped.
    voice_event_dispatch(VOICE_EVENT_RTP_TIMEOUT, 0, "late");
    EXPECT_EQ(phone_queue_size(), 0);
}

} // namespace

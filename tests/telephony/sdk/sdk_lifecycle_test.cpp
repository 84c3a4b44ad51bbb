// One whole life of the SDK in this process: start, the first event, the version, a call that cannot be
// placed, the callback calling back into the SDK (its stop refused there), and a prompt stop that leaves
// no thread behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "phone_sdk.h"
#include "sdk_test_support.h"
#include "voice.h"

namespace {

using namespace std::chrono;
using sdk_test::Event;

std::atomic<int> g_callbackCalls{0};
std::atomic<int> g_destroyInCallback{0};

// Runs on the event thread: the SDK lock is not held there, so entering the SDK must not block. The stop
// is refused there (it would wait for this thread); it comes first, before anything else of the SDK
// runs on this thread, as a callback that stops at once would.
void call_back_in(const Event &event)
{
    if (event.type == SP_EV_READY) {
        g_destroyInCallback.store(SP_destroy());
        SP_hangup_call();
        SP_request_call("777");
        g_callbackCalls.fetch_add(1);
    }
}

TEST(SdkLifecycle, StartsReadyFailsAnUnplaceableCallAndStopsPromptly)
{
    sdk_test::use_file_audio_device(1);
    sdk_test::Recorder recorder;
    recorder.set_hook(call_back_in);

    ASSERT_EQ(SP_init("windows", "pl", "2.0.1.5"), 0);
    EXPECT_EQ(voice_get_state(), VOICE_STATE_INITIALISED);
    ASSERT_TRUE(recorder.wait_for(0));
    {
        const Event first = recorder.events()[0];
        EXPECT_EQ(first.type, SP_EV_READY);
        EXPECT_EQ(first.state, SP_ST_IDLE);
        EXPECT_EQ(first.text, "Ready");
        EXPECT_EQ(first.code, 200);
        EXPECT_TRUE(first.instance_null);
    }
    char version[32];
    memset(version, 'x', sizeof version);
    EXPECT_EQ(SP_get_version(version), 0);
    EXPECT_STREQ(version, "q_v1.2.0");

    // The call made from inside the callback: no account, so the number has nowhere to go.
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(g_callbackCalls.load(), 1);
    EXPECT_EQ(g_destroyInCallback.load(), -1);
    // And one from this thread.
    EXPECT_EQ(SP_request_call("12345"), -1);
    ASSERT_TRUE(recorder.wait_for(2));
    const auto events = recorder.events();
    for (size_t i = 1; i <= 2; ++i) {
        EXPECT_EQ(events[i].type, SP_EV_CALL) << i;
        EXPECT_EQ(events[i].state, SP_ST_DONE) << i;
        EXPECT_EQ(events[i].code, 530) << i;
        EXPECT_EQ(events[i].text, "Could not call") << i;
    }

    // A second start while running starts nothing more.
    EXPECT_EQ(SP_init("windows", "pl", "2.0.1.5"), 0);
    EXPECT_EQ(sdk_test::thread_count("sp_iterate"), 1);
    EXPECT_EQ(sdk_test::thread_count("sp_event"), 1);
    EXPECT_EQ(sdk_test::thread_count("sipstack"), 1);

    const auto start = steady_clock::now();
    EXPECT_EQ(SP_destroy(), 0);
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 2000);
    EXPECT_EQ(voice_get_state(), VOICE_STATE_NONE);
    EXPECT_EQ(sdk_test::wait_for_thread_count("sp_iterate", 0), 0);
    EXPECT_EQ(sdk_test::wait_for_thread_count("sp_event", 0), 0);
    EXPECT_EQ(sdk_test::wait_for_thread_count("sipstack", 0), 0);
    EXPECT_EQ(recorder.events().size(), 3u); // nothing is delivered after the stop
    EXPECT_EQ(SP_destroy(), 0);
}

} // namespace

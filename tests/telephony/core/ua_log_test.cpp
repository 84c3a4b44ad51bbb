/*
 * Sends texts through the ua_log calls and checks what comes out of the bctoolbox logger behind
 * them. Levels are converted to the logger's constants and back, and a LogCapture alive during the
 * calls sees each text with its original level. With no capture in place, neither stdout nor
 * stderr may receive anything.
 */
#include <gtest/gtest.h>

#include <sys/time.h>
#include <time.h>

#include <bctoolbox/logging.h>
#include <osipparser2/osip_port.h>

#include <thread>
#include <vector>

#include "telephony/core/log_capture.h"
#include "ua_log.h"

TEST(UaLog, LevelsMapToTheLoggerConstantsAndBack)
{
    const struct
    {
        int level;
        int bctbx;
    } cases[] = {
        {UA_LOG_DEBUG, BCTBX_LOG_DEBUG},     {UA_LOG_MESSAGE, BCTBX_LOG_MESSAGE},
        {UA_LOG_WARNING, BCTBX_LOG_WARNING}, {UA_LOG_ERROR, BCTBX_LOG_ERROR},
        {UA_LOG_FATAL, BCTBX_LOG_FATAL},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ua_log_level_to_bctbx(c.level), c.bctbx) << c.level;
        EXPECT_EQ(ua_log_level_from_bctbx(c.bctbx), c.level) << c.level;
    }
    EXPECT_EQ(ua_log_level_to_bctbx(3), BCTBX_LOG_MESSAGE);
}

TEST(UaLog, TextsTravelThroughTheLoggerWithTheirLevel)
{
    LogCapture capture;
    ua_debug("d %d", 1);
    ua_message("m %s", "x");
    ua_warning("w");
    ua_error("e");
    ua_fatal("f");
    // Comparing whole vectors checks order and number as well: a lost, repeated or stray entry
    // fails the test.
    const std::vector<std::pair<int, std::string>> expected = {{UA_LOG_DEBUG, "d 1"},
                                                               {UA_LOG_MESSAGE, "m x"},
                                                               {UA_LOG_WARNING, "w"},
                                                               {UA_LOG_ERROR, "e"},
                                                               {UA_LOG_FATAL, "f"}};
    EXPECT_EQ(capture.entries(), expected);
}

TEST(UaLog, WithoutCaptureNothingIsPrintedAndFatalDoesNotAbort)
{
    ua_log_init();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Has to return: an abort here would end the whole test process, not just this test.
    ua_fatal("fatal text");
    ua_error("error text");
    bctbx_error("a text of the RTP library itself");
    // libosip2 traces go to the no-op function too.
    OSIP_TRACE(osip_trace(__FILE__, __LINE__, OSIP_ERROR, nullptr, "osip trace %d\n", 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(UaLog, CaptureIsSafeFromSeveralThreads)
{
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread logs 200 texts, so four give the 800 expected below. The capture belongs to
        // the main thread's scope yet must collect from all of them.
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i)
                ua_message("from a thread");
        });
    }
    // Joining first makes the count final, and destroying a thread still joinable would terminate
    // the process.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(capture.count("from a thread", UA_LOG_MESSAGE), 800);
}

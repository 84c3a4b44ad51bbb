// exit() while the SDK runs ends the process promptly, from whichever thread it is called: a process that
// starts the SDK and exits (sdk_exit_run) is watched as a child.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/child_process.h"

namespace {

TEST(SdkExit, ExitFromAnyThreadEndsTheProcessWithin3Seconds)
{
    for (const char *from : {"main", "thread", "event"}) {
        SCOPED_TRACE(from);
        // Its output stays in the test's; a child still there at the limit is ended with the object.
        ChildProcess child({SDK_EXIT_RUN, from}, {}, "/dev/stderr");
        const int code = child.Wait(std::chrono::seconds(3));
        EXPECT_NE(code, -1) << "still running after 3 s";
        EXPECT_EQ(code, 0) << "exit code (128 + the signal for a killed process)";
    }
}

} // namespace

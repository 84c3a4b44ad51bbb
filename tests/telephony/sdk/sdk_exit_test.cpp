// exit() while the SDK runs ends the process promptly, from whichever thread it is called: a process that
// starts the SDK and exits (sdk_exit_run) is watched as a child.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/file_text.h"
#include "temp_folder.h"

namespace {

TEST(SdkExit, ExitFromAnyThreadEndsTheProcessWithin3Seconds)
{
    TempFolder folder("pl_sdk_exit.");
    ASSERT_FALSE(folder.Path().empty());
    for (const char *from : {"main", "thread", "event"}) {
        SCOPED_TRACE(from);
        const std::string output = folder.Path() + "/" + from + ".out";
        // A child still there at the limit is ended with the object.
        ChildProcess child({SDK_EXIT_RUN, from}, {}, output);
        // The 3 s count from the exit() call, which the child announces: its start (under a sanitizer on a
        // loaded machine) is not part of them.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (ReadFile(output).find("sdk_exit_run: exit") == std::string::npos &&
               child.Wait(std::chrono::milliseconds(0)) == -1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int code = child.Wait(std::chrono::seconds(3));
        EXPECT_NE(code, -1) << "still running 3 s after exit()";
        EXPECT_EQ(code, 0) << "exit code (128 + the signal for a killed process)\n" << ReadFile(output);
        EXPECT_NE(ReadFile(output).find("sdk_exit_run: exit"), std::string::npos) << ReadFile(output);
    }
}

} // namespace

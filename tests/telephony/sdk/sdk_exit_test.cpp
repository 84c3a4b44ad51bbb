// exit() while the SDK runs ends the process promptly, from whichever thread it is called: a process that
// starts the SDK and exits (sdk_exit_run) is watched as a child.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char **environ;

namespace {

struct Ended
{
    bool in_time;
    int status;
};

// Runs sdk_exit_run with `from`; whether it ended within `limit_ms`, and its wait status. A child still
// there at the limit is killed.
Ended run_and_watch(const char *from, int limit_ms)
{
    const char *program = SDK_EXIT_RUN;
    char *const args[] = {const_cast<char *>(program), const_cast<char *>(from), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program, nullptr, nullptr, args, environ) != 0)
        return {false, -1};
    // A descriptor that becomes readable when the child ends (glibc 2.36 declares no C++ wrapper for it).
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended = {pidfd, POLLIN, 0};
    const bool in_time = pidfd >= 0 && poll(&ended, 1, limit_ms) == 1;
    if (!in_time)
        kill(pid, SIGKILL);
    int status = -1;
    waitpid(pid, &status, 0);
    if (pidfd >= 0)
        close(pidfd);
    return {in_time, status};
}

TEST(SdkExit, ExitFromAnyThreadEndsTheProcessWithin3Seconds)
{
    for (const char *from : {"main", "thread", "event"}) {
        SCOPED_TRACE(from);
        const Ended e = run_and_watch(from, 3000);
        EXPECT_TRUE(e.in_time) << "still running after 3 s";
        EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << "wait status " << e.status;
    }
}

} // namespace

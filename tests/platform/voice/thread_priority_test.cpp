// What a voice thread asks of the scheduler: whatever this machine gives (real time as root or with an
// RLIMIT_RTPRIO, RealtimeKit on a desktop, nothing in a container without either), the answer says what
// the thread runs with; and where nothing may be given, the answer is "unchanged" and the thread runs on.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "thread_priority.h"

namespace {

// A thread that waits until it is let go, and its thread id.
class WaitingThread
{
  public:
    WaitingThread()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              id_ = gettid();
              changed_.notify_all();
              changed_.wait(lock, [this] { return done_; });
          })
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return id_ != 0; });
    }
    ~WaitingThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    pid_t Id() const { return id_; }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t id_ = 0;
    bool done_ = false;
    std::thread thread_;
};

// Whether `thread` runs with what `got` says.
::testing::AssertionResult RunsWith(pid_t thread, const voe::ThreadPriority &got)
{
    const int policy = sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK;
    sched_param param{};
    sched_getparam(thread, &param);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    switch (got.kind) {
    case voe::ThreadPriority::Kind::kRealtime:
        if (policy == SCHED_RR && param.sched_priority == got.level)
            return ::testing::AssertionSuccess();
        break;
    case voe::ThreadPriority::Kind::kNice:
        if (policy == SCHED_OTHER && nice == got.level)
            return ::testing::AssertionSuccess();
        break;
    case voe::ThreadPriority::Kind::kUnchanged:
        // As the process was started (the tests may run under nice).
        if (policy == SCHED_OTHER && nice == getpriority(PRIO_PROCESS, 0))
            return ::testing::AssertionSuccess();
        break;
    }
    return ::testing::AssertionFailure()
           << "said " << voe::DescribeThreadPriority(got) << ", runs with policy " << policy << " priority "
           << param.sched_priority << " nice " << nice;
}

TEST(ThreadPriority, TheAnswerIsWhatTheThreadRunsWith)
{
    WaitingThread thread;
    const voe::ThreadPriority got = voe::RaiseThreadPriority(thread.Id());
    std::printf("a voice thread here: %s\n", voe::DescribeThreadPriority(got).c_str());
    EXPECT_TRUE(RunsWith(thread.Id(), got));
}

// Without the right to change its scheduling (CAP_SYS_NICE dropped, no RLIMIT_RTPRIO or RLIMIT_NICE)
// and without a system bus to reach RealtimeKit, nothing is given and nothing fails. In a child process
// of its own, which keeps the dropped right.
void AskWithoutAnyRight()
{
    const rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    setrlimit(RLIMIT_NICE, &none);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        std::exit(2);
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    data[CAP_TO_INDEX(CAP_SYS_NICE)].permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
    data[CAP_TO_INDEX(CAP_SYS_NICE)].inheritable &= ~CAP_TO_MASK(CAP_SYS_NICE);
    if (syscall(SYS_capset, &header, data) != 0)
        std::exit(3);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    WaitingThread thread;
    const voe::ThreadPriority got = voe::RaiseThreadPriority(thread.Id());
    if (got.kind != voe::ThreadPriority::Kind::kUnchanged)
        std::exit(4);
    std::exit(RunsWith(thread.Id(), got) ? 0 : 5);
}

TEST(ThreadPriority, WithoutAnyRightNothingIsGivenAndNothingFails)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AskWithoutAnyRight(), ::testing::ExitedWithCode(0), "");
}

} // namespace

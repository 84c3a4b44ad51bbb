// The scheduling a voice thread asks for, the way desktop audio programs do: real-time round-robin
// scheduling from the kernel where this process may set it itself, else from the desktop's RealtimeKit
// over the system bus, else a higher nice level the same two ways. Nothing of it is required: a thread
// that gets none runs on as it was.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <sys/types.h>

#include <atomic>
#include <string>

namespace voe {

// The real-time priority asked for: above every normally scheduled thread, below the sound server's own
// threads (PulseAudio's are at 5), which must run first for the stream to be served.
constexpr int kVoiceRealtimePriority = 4;
// The nice level asked for where real time is not given (what PulseAudio's daemon asks for its own).
constexpr int kVoiceNiceLevel = -11;
// RealtimeKit gives real time only to a process whose RLIMIT_RTTIME is set: CPU time a real-time thread
// may run without blocking before the kernel stops it. Its own bound when it does not say.
constexpr long kRealtimeKitRtTimeUsec = 200000;
// How long all questions to the bus together may take.
constexpr long kBusCallTimeoutUsec = 1000000;

struct ThreadPriority
{
    enum class Kind
    {
        kUnchanged, // nothing was given: the normal scheduling the thread had
        kRealtime,  // SCHED_RR at `level`
        kNice,      // SCHED_OTHER at the nice level `level`
    };
    Kind kind = Kind::kUnchanged;
    int level = 0;
    bool throughRealtimeKit = false; // else set directly with the kernel
};

// Asks for the thread `thread` (a thread id of this process) what it can get, in that order: SCHED_RR
// directly, SCHED_RR from RealtimeKit, the nice level directly, the nice level from RealtimeKit. Waits
// for the bus's answers at most kBusCallTimeoutUsec in all, and gives them up within 50 ms once `stop`
// is set; never fails, it says what was got.
ThreadPriority RaiseThreadPriority(pid_t thread, const std::atomic<bool> *stop = nullptr);

// "real time (SCHED_RR 4) through RealtimeKit", "nice -11 from the kernel", "normal scheduling" ...
std::string DescribeThreadPriority(const ThreadPriority &priority);

} // namespace voe

/*
 * Raises the scheduling of one thread by going through ways of asking, from most to least wanted,
 * until one succeeds; a refusal just leads to the next. The direct ways are single system calls,
 * while the questions to RealtimeKit share an exchange object that holds the bus connection, the
 * deadline and the stop flag for the length of one RaiseThreadPriority call. RealtimeKit's limits
 * are read before anything is asked of it, so that the request fits them. What was got is returned
 * as a plain record, which DescribeThreadPriority turns into text.
 */
#include "thread_priority.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>

#include "sdbus_library.h"
#include "voe/trace.h"

namespace voe {

namespace {

constexpr const char *kService = "org.freedesktop.RealtimeKit1";
constexpr const char *kObject = "/org/freedesktop/RealtimeKit1";

// Linux takes a thread id here and changes that thread alone, not the process. The kernel refuses
// when the process has neither the privilege nor a sufficient RLIMIT_RTPRIO.
bool SetRealtimeDirectly(pid_t thread)
{
    sched_param param{};
    param.sched_priority = kVoiceRealtimePriority;
    // Reset on fork: a program this process starts does not inherit real time.
    return sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

// On Linux the nice level belongs to the thread, so PRIO_PROCESS with a thread id leaves the other
// threads as they were.
bool SetNiceDirectly(pid_t thread)
{
    return setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kVoiceNiceLevel) == 0;
}

// RLIMIT_RTTIME at most `usec`, soft and hard, as RealtimeKit wants it before it gives real time. A
// limit already lower stays.
void BoundRealtimeCpu(long usec)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return;
    const rlim_t bound = static_cast<rlim_t>(usec);
    // With a bound of 200000, limits of 100000 soft and 150000 hard are left alone. A soft 100000
    // under an unlimited hard one goes on: the soft limit stays and the hard one becomes 200000.
    // RLIM_INFINITY is the largest value, so the minimum below handles it too. The limit covers
    // the whole process, and an unprivileged process cannot raise a lowered hard limit again.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= bound && limit.rlim_cur <= bound)
        return;
    limit.rlim_cur = std::min(limit.rlim_cur, bound);
    limit.rlim_max = std::min(limit.rlim_max, bound);
    setrlimit(RLIMIT_RTTIME, &limit);
}

// The questions to RealtimeKit over one connection to the system bus, all of them within one bound and
// given up as soon as `stop` is set: a bus that takes the connection and never answers (sd-bus's own
// blocking calls would wait 25 s for its greeting) holds up nobody.
class RealtimeKitExchange
{
  public:
    // The deadline is set before the library is loaded and the bus opened, so both use up part of
    // the time left for the questions. If either fails, bus_ stays null and Open() says so.
    explicit RealtimeKitExchange(const std::atomic<bool> *stop)
        : stop_(stop),
          deadline_(std::chrono::steady_clock::now() + std::chrono::microseconds(kBusCallTimeoutUsec))
    {
        if (LoadSdBus() == nullptr)
            return;
        if (LoadSdBus()->sd_bus_open_system(&bus_) < 0) {
            bus_ = nullptr;
            Trace::Add(kTraceInfo, kTraceAudioDevice, -1, "no system bus: RealtimeKit cannot be asked");
        }
    }
    ~RealtimeKitExchange()
    {
        if (bus_ != nullptr)
            LoadSdBus()->sd_bus_close_unref(bus_);
    }
    RealtimeKitExchange(const RealtimeKitExchange &) = delete;
    RealtimeKitExchange &operator=(const RealtimeKitExchange &) = delete;

    bool Open() const { return bus_ != nullptr; }

    // A property of D-Bus type `type` ('i' or 'x'); false when RealtimeKit does not answer (it does not
    // run, and the bus cannot start it).
    template <typename Value> bool Property(const char *name, char type, Value &value)
    {
        // To be called only once Open() is true: the clean-up below goes through the library's
        // table without checking it. Without a reply `value` keeps what the caller put in, which
        // is how callers give defaults.
        sd_bus_message *call = NewCall("org.freedesktop.DBus.Properties", "Get");
        if (call == nullptr || LoadSdBus()->sd_bus_message_append(call, "ss", kService, name) < 0) {
            LoadSdBus()->sd_bus_message_unref(call);
            return false;
        }
        sd_bus_message *reply = Call(call, name);
        // The variant's content is written through the address of `value`, so its type must have
        // the width of `type`: int32_t for 'i', int64_t for 'x'.
        const char contained[2] = {type, '\0'};
        const bool ok =
            reply != nullptr && LoadSdBus()->sd_bus_message_read(reply, "v", contained, &value) >= 0;
        LoadSdBus()->sd_bus_message_unref(reply);
        return ok;
    }

    // MakeThreadRealtime (thread, priority) or MakeThreadHighPriority (thread, nice level).
    bool MakeRealtime(pid_t thread, uint32_t priority)
    {
        return Ask("MakeThreadRealtime", "tu", thread, priority);
    }
    bool MakeHighPriority(pid_t thread, int32_t nice)
    {
        return Ask("MakeThreadHighPriority", "ti", thread, nice);
    }

  private:
    // The arguments pass through a variadic call, so `types` must match them exactly: 't' is the
    // thread id widened to 64 bits, and the second letter is the type of `value`.
    template <typename Value> bool Ask(const char *method, const char *types, pid_t thread, Value value)
    {
        sd_bus_message *call = NewCall(kService, method);
        if (call == nullptr ||
            LoadSdBus()->sd_bus_message_append(call, types, static_cast<uint64_t>(thread), value) < 0) {
            LoadSdBus()->sd_bus_message_unref(call);
            return false;
        }
        sd_bus_message *reply = Call(call, method);
        // These methods return no data: that a reply came at all is the success, so it is released
        // at once and only its pointer is compared.
        LoadSdBus()->sd_bus_message_unref(reply);
        return reply != nullptr;
    }

    sd_bus_message *NewCall(const char *interface, const char *member)
    {
        sd_bus_message *call = nullptr;
        if (bus_ == nullptr || LoadSdBus()->sd_bus_message_new_method_call(bus_, &call, kService, kObject,
                                                                           interface, member) < 0)
            return nullptr;
        return call;
    }

    // Filled in by the reply callback, which runs inside sd_bus_process on the waiting thread
    // itself, so it needs no lock.
    struct Pending
    {
        sd_bus_message *reply = nullptr;
        bool done = false;
    };

    // Sends `call` (and gives it up) and waits for the answer: the reply (to be unreferenced), or null
    // for an error answer, none within the bound, or a stop.
    sd_bus_message *Call(sd_bus_message *call, const char *what)
    {
        const SdBusLibrary &library = *LoadSdBus();
        Pending pending;
        sd_bus_slot *slot = nullptr;
        // The time-out given here is the full bound for each call; the loop below cuts it to what
        // is left until the shared deadline.
        const int sent = library.sd_bus_call_async(
            bus_, &slot, call,
            [](sd_bus_message *reply, void *user, sd_bus_error *) {
                auto *p = static_cast<Pending *>(user);
                // The message is only lent to the callback, so a reference is taken to keep it for
                // the caller.
                p->reply = LoadSdBus()->sd_bus_message_ref(reply);
                p->done = true;
                return 0;
            },
            &pending, static_cast<uint64_t>(kBusCallTimeoutUsec));
        library.sd_bus_message_unref(call);
        if (sent < 0)
            return nullptr;
        while (!pending.done && (stop_ == nullptr || !stop_->load())) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            // A positive result means something was handled and more may be ready, so the loop
            // goes round without waiting. Only at 0 does it sleep, for the shorter of the time
            // left and the poll step: 50000 with 1000000 left, 20000 with 20000 left.
            const int processed = library.sd_bus_process(bus_, nullptr);
            if (processed < 0)
                break;
            if (processed == 0)
                library.sd_bus_wait(bus_,
                                    static_cast<uint64_t>(std::min<int64_t>(left.count(), kStopPollUsec)));
        }
        // This must come before `pending` leaves the stack, as the callback would otherwise still
        // hold its address.
        library.sd_bus_slot_unref(slot); // a call still waiting is given up
        if (pending.reply != nullptr && library.sd_bus_message_is_method_error(pending.reply, nullptr) > 0) {
            const sd_bus_error *error = library.sd_bus_message_get_error(pending.reply);
            Trace::Add(kTraceInfo, kTraceAudioDevice, -1, "RealtimeKit's %s: %s", what,
                       error != nullptr && error->message != nullptr ? error->message : "refused");
            library.sd_bus_message_unref(pending.reply);
            return nullptr;
        }
        if (pending.reply == nullptr)
            Trace::Add(kTraceInfo, kTraceAudioDevice, -1, "RealtimeKit's %s: no answer", what);
        return pending.reply;
    }

    // Setting the stop flag does not wake sd_bus_wait, so no single wait is longer than this.
    static constexpr int64_t kStopPollUsec = 50000;
    const std::atomic<bool> *stop_;
    const std::chrono::steady_clock::time_point deadline_;
    sd_bus *bus_ = nullptr;
};

} // namespace

ThreadPriority RaiseThreadPriority(pid_t thread, const std::atomic<bool> *stop)
{
    ThreadPriority got;
    if (SetRealtimeDirectly(thread)) {
        got.kind = ThreadPriority::Kind::kRealtime;
        got.level = kVoiceRealtimePriority;
        return got;
    }
    RealtimeKitExchange kit(stop);
    int32_t most = 0;
    // This first question also shows whether RealtimeKit answers; if not, the later steps do not
    // ask it again and wait in vain.
    const bool kitAnswers = kit.Open() && kit.Property("MaxRealtimePriority", 'i', most);
    if (kitAnswers && most > 0) {
        int64_t rtTime = kRealtimeKitRtTimeUsec;
        kit.Property("RTTimeUSecMax", 'x', rtTime);
        const int priority = std::min(kVoiceRealtimePriority, static_cast<int>(most));
        // The limit has to be in place before the request below. The clamp keeps an odd answer
        // usable: 0 becomes 1000, and 500000 becomes 200000.
        BoundRealtimeCpu(static_cast<long>(std::clamp<int64_t>(rtTime, 1000, kRealtimeKitRtTimeUsec)));
        if (kit.MakeRealtime(thread, static_cast<uint32_t>(priority))) {
            got.kind = ThreadPriority::Kind::kRealtime;
            got.level = priority;
            got.throughRealtimeKit = true;
            return got;
        }
    }
    if (SetNiceDirectly(thread)) {
        got.kind = ThreadPriority::Kind::kNice;
        got.level = kVoiceNiceLevel;
        return got;
    }
    if (kitAnswers) {
        int32_t least = kVoiceNiceLevel;
        kit.Property("MinNiceLevel", 'i', least);
        // Lower is stronger, so the maximum is the weaker of the wish and the limit: a limit of
        // -15 gives -11, one of -5 gives -5. At 0 or above there is nothing to gain and no request
        // is made.
        const int nice = std::max(kVoiceNiceLevel, static_cast<int>(least));
        if (nice < 0 && kit.MakeHighPriority(thread, static_cast<int32_t>(nice))) {
            got.kind = ThreadPriority::Kind::kNice;
            got.level = nice;
            got.throughRealtimeKit = true;
        }
    }
    return got;
}

std::string DescribeThreadPriority(const ThreadPriority &priority)
{
    const char *how = priority.throughRealtimeKit ? " through RealtimeKit" : " from the kernel";
    switch (priority.kind) {
    case ThreadPriority::Kind::kRealtime:
        return "real time (SCHED_RR " + std::to_string(priority.level) + ")" + how;
    case ThreadPriority::Kind::kNice:
        return "nice " + std::to_string(priority.level) + how;
    case ThreadPriority::Kind::kUnchanged:
        break;
    }
    return "normal scheduling (neither real time nor a higher nice level was given)";
}

} // namespace voe

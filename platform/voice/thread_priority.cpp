#include "thread_priority.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "sdbus_library.h"
#include "voe/trace.h"

namespace voe {

namespace {

constexpr const char *kService = "org.freedesktop.RealtimeKit1";
constexpr const char *kObject = "/org/freedesktop/RealtimeKit1";

bool SetRealtimeDirectly(pid_t thread)
{
    sched_param param{};
    param.sched_priority = kVoiceRealtimePriority;
    // Reset on fork: a program this process starts does not inherit real time.
    return sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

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
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= bound && limit.rlim_cur <= bound)
        return;
    limit.rlim_cur = std::min(limit.rlim_cur, bound);
    limit.rlim_max = std::min(limit.rlim_max, bound);
    setrlimit(RLIMIT_RTTIME, &limit);
}

struct BusCloser
{
    void operator()(sd_bus *bus) const { LoadSdBus()->sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

// One method of RealtimeKit with a thread id and a priority ('u') or nice level ('i'); 0 or more, or the
// negative error code.
template <typename Value> int CallRealtimeKit(sd_bus *bus, const char *method, pid_t thread, Value value)
{
    const SdBusLibrary &library = *LoadSdBus();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    const char *types = std::is_unsigned_v<Value> ? "tu" : "ti";
    const int result = library.sd_bus_call_method(bus, kService, kObject, kService, method, &error, &reply,
                                                  types, static_cast<uint64_t>(thread), value);
    if (result < 0)
        Trace::Add(kTraceInfo, kTraceAudioDevice, -1, "RealtimeKit's %s: %s", method,
                   error.message != nullptr ? error.message : "no answer");
    library.sd_bus_message_unref(reply);
    library.sd_bus_error_free(&error);
    return result;
}

// A property of RealtimeKit of D-Bus type `type` ('i' or 'x'); false when it does not answer (it does not
// run, and the bus cannot start it).
template <typename Value> bool RealtimeKitProperty(sd_bus *bus, const char *name, char type, Value &value)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = LoadSdBus()->sd_bus_get_property_trivial(bus, kService, kObject, kService, name,
                                                                &error, type, &value);
    if (result < 0)
        Trace::Add(kTraceInfo, kTraceAudioDevice, -1, "RealtimeKit's %s: %s", name,
                   error.message != nullptr ? error.message : "no answer");
    LoadSdBus()->sd_bus_error_free(&error);
    return result >= 0;
}

Bus OpenSystemBus()
{
    if (LoadSdBus() == nullptr)
        return nullptr;
    sd_bus *bus = nullptr;
    if (LoadSdBus()->sd_bus_open_system(&bus) < 0 || bus == nullptr) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, -1, "no system bus: RealtimeKit cannot be asked");
        return nullptr;
    }
    LoadSdBus()->sd_bus_set_method_call_timeout(bus, static_cast<uint64_t>(kBusCallTimeoutUsec));
    return Bus(bus);
}

} // namespace

ThreadPriority RaiseThreadPriority(pid_t thread)
{
    ThreadPriority got;
    if (SetRealtimeDirectly(thread)) {
        got.kind = ThreadPriority::Kind::kRealtime;
        got.level = kVoiceRealtimePriority;
        return got;
    }
    Bus bus = OpenSystemBus();
    int32_t most = 0;
    if (bus != nullptr && !RealtimeKitProperty(bus.get(), "MaxRealtimePriority", 'i', most))
        bus.reset(); // no RealtimeKit on this bus
    if (bus != nullptr && most > 0) {
        int64_t rtTime = kRealtimeKitRtTimeUsec;
        RealtimeKitProperty(bus.get(), "RTTimeUSecMax", 'x', rtTime);
        const int priority = std::min(kVoiceRealtimePriority, static_cast<int>(most));
        BoundRealtimeCpu(static_cast<long>(std::clamp<int64_t>(rtTime, 1000, kRealtimeKitRtTimeUsec)));
        if (CallRealtimeKit(bus.get(), "MakeThreadRealtime", thread, static_cast<uint32_t>(priority)) >= 0) {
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
    if (bus != nullptr) {
        int32_t least = kVoiceNiceLevel;
        RealtimeKitProperty(bus.get(), "MinNiceLevel", 'i', least);
        const int nice = std::max(kVoiceNiceLevel, static_cast<int>(least));
        if (nice < 0 &&
            CallRealtimeKit(bus.get(), "MakeThreadHighPriority", thread, static_cast<int32_t>(nice)) >= 0) {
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

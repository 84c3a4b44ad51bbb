/*
 * Formats a message into one line, with a label for its module and id, and hands it to the one
 * registered callback. Formatting is done on the caller's stack without the lock; the lock is then
 * held through Print, so lines arrive one at a time and a removed callback is no longer in use
 * once the removal returns. Print must therefore not trace or change the callback itself: the
 * mutex is not recursive.
 */
#include "voe/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace voe {

namespace {
std::mutex g_traceMutex;
TraceCallback *g_callback = nullptr;
std::atomic<uint32_t> g_filter{kTraceAll};
// Follows g_callback so that Add can leave early without the lock; as it may be out of date, Add
// tests the pointer again under the lock.
std::atomic<bool> g_enabled{false};
} // namespace

void Trace::SetTraceCallback(TraceCallback *callback)
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_callback = callback;
    g_enabled = callback != nullptr;
}

bool Trace::SetTraceCallbackIfNone(TraceCallback *callback)
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    if (g_callback != nullptr || callback == nullptr)
        return false;
    g_callback = callback;
    g_enabled = true;
    return true;
}

void Trace::RemoveTraceCallback(TraceCallback *callback)
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    if (g_callback != callback)
        return;
    g_callback = nullptr;
    g_enabled = false;
}

void Trace::SetLevelFilter(uint32_t filter)
{
    g_filter = filter;
}

// The id is shown as its two 16-bit halves: 0x00020005 gives 2 and 5. An id of -1 gives no label.
int Trace::ModuleLabel(char *buffer, size_t size, TraceModule module, int32_t id)
{
    if (size == 0)
        return 0;
    buffer[0] = '\0';
    if (id == -1)
        return 0;
    const long high = static_cast<long>((static_cast<uint32_t>(id) >> 16) & 0xffff);
    const long low = static_cast<long>(static_cast<uint32_t>(id) & 0xffff);
    const char *format = nullptr;
    switch (module) {
    case kTraceSip:
        format = "SIP:%5ld %5ld;";
        break;
    case kTraceUa:
        format = "  UA:%5ld %5ld;";
        break;
    case kTraceVoice:
        format = "       VOICE:%5ld %5ld;";
        break;
    case kTraceAudioCoding:
        format = " AUDIO CODING:%5ld %5ld;";
        break;
    case kTraceRtpRtcp:
        format = "    RTP/RTCP:%5ld %5ld;";
        break;
    case kTraceTransport:
        format = "   TRANSPORT:%5ld %5ld;";
        break;
    case kTraceAudioDevice:
        format = "AUDIO DEVICE:%5ld %5ld;";
        break;
    case kTraceAudioProcessing:
        format = " AUDIO PROC:%5ld %5ld;";
        break;
    default:
        format = "             :%5ld %5ld;";
        break;
    }
    const int n = std::snprintf(buffer, size, format, high, low);
    if (n < 0)
        return 0;
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

void Trace::Add(TraceLevel level, TraceModule module, int32_t id, const char *format, ...)
{
    if (!g_enabled.load(std::memory_order_relaxed))
        return; // no output configured
    if ((g_filter.load() & level) == 0)
        return;
    char line[1024];
    int n = ModuleLabel(line, sizeof line, module, id);
    va_list args;
    va_start(args, format);
    const int m = std::vsnprintf(line + n, sizeof line - n, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote. After a label of 25, a message of
    // 2000 has 999 bytes of room, so 998 are counted and n ends at 1023, on the terminator.
    if (m > 0)
        n += (static_cast<size_t>(m) < sizeof line - n) ? m : static_cast<int>(sizeof line - n - 1);
    std::lock_guard<std::mutex> lock(g_traceMutex);
    if (g_callback)
        g_callback->Print(level, line, n);
}

} // namespace voe

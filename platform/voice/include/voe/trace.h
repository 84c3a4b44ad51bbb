// The engine's trace facility. Lines go to the installed TraceCallback only; with none (the default)
// they are written nowhere.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>
#include <cstdint>

#include "voe/common_types.h"

namespace voe {

class Trace
{
  public:
    // printf-style; the line starts with the module label (see ModuleLabel).
    static void Add(TraceLevel level, TraceModule module, int32_t id, const char *format, ...)
        __attribute__((format(printf, 4, 5)));
    static void SetTraceCallback(TraceCallback *callback); // null: no output
    // Installs `callback` only when none is installed (true then); a callback removes only itself.
    static bool SetTraceCallbackIfNone(TraceCallback *callback);
    static void RemoveTraceCallback(TraceCallback *callback);
    static void SetLevelFilter(uint32_t filter); // kTraceAll by default
    // Writes the module part of a line: for kTraceSip "SIP:%5ld %5ld;", for kTraceUa
    // "  UA:%5ld %5ld;" with the high and low 16 bits of id (nothing for id -1). Gives its length.
    static int ModuleLabel(char *buffer, size_t size, TraceModule module, int32_t id);
};

} // namespace voe

// The desktop's message bus client of systemd (sd-bus in libsystemd), loaded when a voice thread first
// asks the desktop's RealtimeKit for its priority: a client that never calls does not map it, and one on
// a system without it runs at the priority it has.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <systemd/sd-bus.h>

#include "lazy_library.h"

namespace voe {

#define PL_SDBUS_FUNCTIONS(X)                                                                                \
    X(sd_bus_call_method)                                                                                    \
    X(sd_bus_error_free)                                                                                     \
    X(sd_bus_flush_close_unref)                                                                              \
    X(sd_bus_get_property_trivial)                                                                           \
    X(sd_bus_message_unref)                                                                                  \
    X(sd_bus_open_system)                                                                                    \
    X(sd_bus_set_method_call_timeout)

struct SdBusLibrary
{
    PL_SDBUS_FUNCTIONS(PL_LIBRARY_MEMBER)
};

// The library's functions, or null when it cannot be loaded. Loaded once and kept.
const SdBusLibrary *LoadSdBus();

} // namespace voe

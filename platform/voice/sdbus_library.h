// The desktop's message bus client of systemd (sd-bus in libsystemd), loaded when a voice thread first
// asks the desktop's RealtimeKit for its priority: a client that never calls does not map it, and one on
// a system without it runs at the priority it has.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <systemd/sd-bus.h>

#include "lazy_library.h"

namespace voe {

#define PL_SDBUS_FUNCTIONS(X)                                                                                \
    X(sd_bus_call_async)                                                                                     \
    X(sd_bus_close_unref)                                                                                    \
    X(sd_bus_message_append)                                                                                 \
    X(sd_bus_message_get_error)                                                                              \
    X(sd_bus_message_is_method_error)                                                                        \
    X(sd_bus_message_new_method_call)                                                                        \
    X(sd_bus_message_read)                                                                                   \
    X(sd_bus_message_ref)                                                                                    \
    X(sd_bus_message_unref)                                                                                  \
    X(sd_bus_open_system)                                                                                    \
    X(sd_bus_process)                                                                                        \
    X(sd_bus_slot_unref)                                                                                     \
    X(sd_bus_wait)

struct SdBusLibrary
{
    PL_SDBUS_FUNCTIONS(PL_LIBRARY_MEMBER)
};

// The library's functions, or null when it cannot be loaded. Loaded once and kept.
const SdBusLibrary *LoadSdBus();

} // namespace voe

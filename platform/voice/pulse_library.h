// The sound server's client library, loaded when the device first needs it: a client that never talks
// to the server (or not yet) does not map it and the libraries behind it.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <pulse/pulseaudio.h>

#include "lazy_library.h"

namespace voe {

// One list of function names drives both halves of a run-time binding to PulseAudio: expanded here
// it declares the members of a struct, and expanded in Load() it builds the symbol table handed to
// OpenLibrary. LoadPulse() runs that step through std::call_once and returns a pointer to the
// single shared struct, or null if opening failed. Callers therefore have to go through
// LoadPulse() and test its result before they make a call through the struct.
#define PL_PULSE_FUNCTIONS(X)                                                                                \
    X(pa_context_connect)                                                                                    \
    X(pa_context_disconnect)                                                                                 \
    X(pa_context_errno)                                                                                      \
    X(pa_context_get_server)                                                                                 \
    X(pa_context_get_server_info)                                                                            \
    X(pa_context_get_sink_info_list)                                                                         \
    X(pa_context_get_source_info_list)                                                                       \
    X(pa_context_get_state)                                                                                  \
    X(pa_context_new)                                                                                        \
    X(pa_context_new_with_proplist)                                                                          \
    X(pa_context_set_state_callback)                                                                         \
    X(pa_context_set_subscribe_callback)                                                                     \
    X(pa_context_subscribe)                                                                                  \
    X(pa_context_unref)                                                                                      \
    X(pa_gettimeofday)                                                                                       \
    X(pa_mainloop_dispatch)                                                                                  \
    X(pa_mainloop_free)                                                                                      \
    X(pa_mainloop_get_api)                                                                                   \
    X(pa_mainloop_new)                                                                                       \
    X(pa_mainloop_poll)                                                                                      \
    X(pa_mainloop_prepare)                                                                                   \
    X(pa_operation_get_state)                                                                                \
    X(pa_operation_unref)                                                                                    \
    X(pa_proplist_free)                                                                                      \
    X(pa_proplist_new)                                                                                       \
    X(pa_proplist_sets)                                                                                      \
    X(pa_stream_connect_playback)                                                                            \
    X(pa_stream_connect_record)                                                                              \
    X(pa_stream_disconnect)                                                                                  \
    X(pa_stream_drop)                                                                                        \
    X(pa_stream_get_buffer_attr)                                                                             \
    X(pa_stream_get_device_name)                                                                             \
    X(pa_stream_get_index)                                                                                   \
    X(pa_stream_get_state)                                                                                   \
    X(pa_stream_get_timing_info)                                                                             \
    X(pa_stream_get_underflow_index)                                                                         \
    X(pa_stream_new)                                                                                         \
    X(pa_stream_peek)                                                                                        \
    X(pa_stream_set_moved_callback)                                                                          \
    X(pa_stream_set_read_callback)                                                                           \
    X(pa_stream_set_state_callback)                                                                          \
    X(pa_stream_set_underflow_callback)                                                                      \
    X(pa_stream_unref)                                                                                       \
    X(pa_stream_update_timing_info)                                                                          \
    X(pa_stream_write)                                                                                       \
    X(pa_strerror)                                                                                           \
    X(pa_threaded_mainloop_free)                                                                             \
    X(pa_threaded_mainloop_get_api)                                                                          \
    X(pa_threaded_mainloop_lock)                                                                             \
    X(pa_threaded_mainloop_new)                                                                              \
    X(pa_threaded_mainloop_signal)                                                                           \
    X(pa_threaded_mainloop_start)                                                                            \
    X(pa_threaded_mainloop_stop)                                                                             \
    X(pa_threaded_mainloop_unlock)                                                                           \
    X(pa_threaded_mainloop_wait)                                                                             \
    X(pa_timeval_add)

// Load() publishes the address of one file-local instance, and only after OpenLibrary has reported
// success, so a non-null result from LoadPulse() stands for a completed load. A failed load is
// remembered too: Load() returns normally, the once flag is spent, and later calls give null again
// without another attempt. Threads that arrive during the first call wait in std::call_once and
// then read the same pointer. An instance made elsewhere would not be the one LoadPulse() returns,
// and the const pointer keeps callers from changing the shared one.
struct PulseLibrary
{
    // There is no semicolon after this expansion because each entry has to come out as a complete
    // declaration. The members follow the order of the list, and repeating a name there would
    // declare the same member twice and stop the build. The rules of the PulseAudio API still
    // apply to calls made through them: for example, pa_mainloop_prepare, pa_mainloop_poll and
    // pa_mainloop_dispatch run in that order for one iteration, while objects on a threaded main
    // loop are used from other threads only with its lock held.
    PL_PULSE_FUNCTIONS(PL_LIBRARY_MEMBER)
};

// The library's functions, or null when it cannot be loaded. Loaded once and kept.
const PulseLibrary *LoadPulse();

} // namespace voe

/*
 * Binds PortAudio at run time: the first LoadPortAudio call opens the shared library and fills one
 * table of function pointers, which later calls get back without loading again.
 */
#include "portaudio_library.h"

#include <dlfcn.h>

#include <mutex>

#include "voe/trace.h"

namespace voe {

namespace {

// F is deduced from the table's field, so the cast takes its type from portaudio.h's own
// declaration.
template <typename F> bool Resolve(void *handle, const char *name, F &out)
{
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

PortAudioLibrary g_library;
// Stays null unless every function was found, so callers never see a half-filled table.
const PortAudioLibrary *g_loaded = nullptr;
std::once_flag g_once;

void Load()
{
    void *handle = dlopen("libportaudio.so.2", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        Trace::Add(kTraceError, kTraceAudioDevice, -1, "PortAudio cannot be loaded: %s", dlerror());
        return;
    }
    PortAudioLibrary &l = g_library;
    // The chain stops at the first missing name, so the dlerror below describes that one.
    const bool all =
        Resolve(handle, "Pa_Initialize", l.Initialize) && Resolve(handle, "Pa_Terminate", l.Terminate) &&
        Resolve(handle, "Pa_GetErrorText", l.GetErrorText) &&
        Resolve(handle, "Pa_GetDeviceCount", l.GetDeviceCount) &&
        Resolve(handle, "Pa_GetDeviceInfo", l.GetDeviceInfo) &&
        Resolve(handle, "Pa_GetDefaultInputDevice", l.GetDefaultInputDevice) &&
        Resolve(handle, "Pa_GetDefaultOutputDevice", l.GetDefaultOutputDevice) &&
        Resolve(handle, "Pa_OpenStream", l.OpenStream) && Resolve(handle, "Pa_StartStream", l.StartStream) &&
        Resolve(handle, "Pa_StopStream", l.StopStream) && Resolve(handle, "Pa_CloseStream", l.CloseStream) &&
        Resolve(handle, "Pa_GetStreamInfo", l.GetStreamInfo);
    if (!all) {
        Trace::Add(kTraceError, kTraceAudioDevice, -1, "PortAudio lacks a function: %s", dlerror());
        dlclose(handle);
        return;
    }
    g_loaded = &g_library; // kept loaded: the sound system's plugins do not survive being unloaded
}

} // namespace

const PortAudioLibrary *LoadPortAudio()
{
    // Load returns normally on failure too, so a failed load is not tried again in this process.
    std::call_once(g_once, Load);
    return g_loaded;
}

} // namespace voe

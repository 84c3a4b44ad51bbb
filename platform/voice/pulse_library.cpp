#include "pulse_library.h"

#include <dlfcn.h>

#include <mutex>

#include "voe/trace.h"

namespace voe {

namespace {

PulseLibrary g_library;
const PulseLibrary *g_loaded = nullptr;
std::once_flag g_once;

void Load()
{
    void *handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        Trace::Add(kTraceError, kTraceAudioDevice, -1, "the sound server's library cannot be loaded: %s",
                   dlerror());
        return;
    }
    bool all = true;
#define PL_PULSE_RESOLVE(name)                                                                               \
    g_library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                              \
    all = all && g_library.name != nullptr;
    PL_PULSE_FUNCTIONS(PL_PULSE_RESOLVE)
#undef PL_PULSE_RESOLVE
    if (!all) {
        Trace::Add(kTraceError, kTraceAudioDevice, -1, "the sound server's library lacks a function");
        dlclose(handle);
        return;
    }
    g_loaded = &g_library; // kept: its threads and atexit handlers outlive any one device
}

} // namespace

const PulseLibrary *LoadPulse()
{
    std::call_once(g_once, Load);
    return g_loaded;
}

} // namespace voe

#include "pulse_library.h"

#include <iterator>
#include <mutex>

namespace voe {

namespace {

PulseLibrary library;
const PulseLibrary *g_loaded = nullptr;
std::once_flag g_once;

void Load()
{
    const LibrarySymbol symbols[] = {PL_PULSE_FUNCTIONS(PL_LIBRARY_SYMBOL)};
    // Kept once opened: its threads and atexit handlers outlive any one device.
    if (OpenLibrary("libpulse.so.0", symbols, std::size(symbols), "the sound server's library"))
        g_loaded = &library;
}

} // namespace

const PulseLibrary *LoadPulse()
{
    std::call_once(g_once, Load);
    return g_loaded;
}

} // namespace voe

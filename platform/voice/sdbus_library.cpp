/*
 * Loads the message bus library on the first LoadSdBus() call, from whichever thread; later calls,
 * also after a failed load, return that first outcome.
 */
#include "sdbus_library.h"

#include <iterator>
#include <mutex>

namespace voe {

namespace {

SdBusLibrary library;
const SdBusLibrary *g_loaded = nullptr;
std::once_flag g_once;

void Load()
{
    const LibrarySymbol symbols[] = {PL_SDBUS_FUNCTIONS(PL_LIBRARY_SYMBOL)};
    if (OpenLibrary("libsystemd.so.0", symbols, std::size(symbols), "the message bus library"))
        g_loaded = &library;
}

} // namespace

const SdBusLibrary *LoadSdBus()
{
    std::call_once(g_once, Load);
    return g_loaded;
}

} // namespace voe

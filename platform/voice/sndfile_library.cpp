/*
 * Fills one process-wide table of libsndfile functions on the first request; callers arriving
 * together wait for that single load, and a failed one is not retried.
 */
#include "sndfile_library.h"

#include <iterator>
#include <mutex>

namespace voe {

namespace {

SndfileLibrary library;
const SndfileLibrary *g_loaded = nullptr;
std::once_flag g_once;

void Load()
{
    const LibrarySymbol symbols[] = {PL_SNDFILE_FUNCTIONS(PL_LIBRARY_SYMBOL)};
    if (OpenLibrary("libsndfile.so.1", symbols, std::size(symbols), "the WAV file library"))
        g_loaded = &library;
}

} // namespace

const SndfileLibrary *LoadSndfile()
{
    std::call_once(g_once, Load);
    return g_loaded;
}

} // namespace voe

/*
 * Fills one table of G.729 functions from the shared library at the first request; a failed load
 * is kept too, so later calls return null.
 */
#include "bcg729_library.h"

#include <iterator>
#include <mutex>

namespace voe {

namespace {

Bcg729Library library;
const Bcg729Library *g_loaded = nullptr;
std::once_flag g_once;

void Load()
{
    const LibrarySymbol symbols[] = {PL_BCG729_FUNCTIONS(PL_LIBRARY_SYMBOL)};
    if (OpenLibrary("libbcg729.so.0", symbols, std::size(symbols), "the G.729 library"))
        g_loaded = &library;
}

} // namespace

const Bcg729Library *LoadBcg729()
{
    std::call_once(g_once, Load);
    return g_loaded;
}

} // namespace voe

/*
 * Resolves a caller's symbol table through dlopen and dlsym, stopping at the first failure.
 */
#include "lazy_library.h"

#include <dlfcn.h>

#include "voe/trace.h"

namespace voe {

bool OpenLibrary(const char *soname, const LibrarySymbol *symbols, size_t count, const char *what)
{
    // RTLD_NOW makes unresolved references fail here, not in a later call.
    void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        Trace::Add(kTraceError, kTraceVoice, -1, "%s cannot be loaded: %s", what, dlerror());
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        *symbols[i].slot = dlsym(handle, symbols[i].name);
        if (*symbols[i].slot == nullptr) {
            Trace::Add(kTraceError, kTraceVoice, -1, "%s lacks %s", what, symbols[i].name);
            // Slots filled before the missing name keep their addresses, so after false none may
            // be used.
            dlclose(handle);
            return false;
        }
    }
    return true;
}

} // namespace voe

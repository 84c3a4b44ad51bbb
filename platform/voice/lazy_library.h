// Shared libraries that the engine opens at their first use, not at the program's start: a client that
// only registers (or has not called yet) does not map them or the libraries behind them.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>

namespace voe {

struct LibrarySymbol
{
    const char *name;
    void **slot; // where the address goes
};

// Opens the library and fills every slot; false (and the library closed again) when it or one of the
// names is missing, with a trace line naming `what`. A library that opened stays loaded.
bool OpenLibrary(const char *soname, const LibrarySymbol *symbols, size_t count, const char *what);

} // namespace voe

// One function pointer per name of a list, and the table that OpenLibrary fills them from.
#define PL_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define PL_LIBRARY_SYMBOL(name) {#name, reinterpret_cast<void **>(&library.name)},

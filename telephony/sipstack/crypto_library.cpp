/*
 * Loads libcrypto at run time and resolves the listed functions into one static table, which
 * callers receive only when every function was found. The first call does the work under a once
 * flag; later calls return the same result.
 */
#include "crypto_library.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <mutex>

#include "sipstack/sip_stack.h"
#include "sipstack_log.h"

namespace {

#define PL_CRYPTO_TEXT(x) #x
// The second macro expands the version before # quotes it: major 3 gives "libcrypto.so.3".
#define PL_CRYPTO_SONAME(major) "libcrypto.so." PL_CRYPTO_TEXT(major)

SipCryptoLibrary g_library;
const SipCryptoLibrary *g_loaded = nullptr;
std::once_flag g_once;

void open_library(void)
{
    void *handle = dlopen(PL_CRYPTO_SONAME(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        sipstack_log("sipstack: the cipher library cannot be opened (%s)", dlerror());
        return;
    }
    bool all = true;
#define PL_CRYPTO_RESOLVE(name)                                                                              \
    g_library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                              \
    all = all && g_library.name != nullptr;
    PL_CRYPTO_FUNCTIONS(PL_CRYPTO_RESOLVE)
#undef PL_CRYPTO_RESOLVE
    if (!all) {
        sipstack_log("sipstack: the cipher library lacks a function");
        dlclose(handle);
        return;
    }
    g_loaded = &g_library;
}

} // namespace

const SipCryptoLibrary *sip_crypto_library(void)
{
    // A failed attempt counts as done too, so null stays the answer for the life of the process.
    std::call_once(g_once, open_library);
    return g_loaded;
}

void sipstack_open_cipher(void)
{
    (void)sip_crypto_library();
}

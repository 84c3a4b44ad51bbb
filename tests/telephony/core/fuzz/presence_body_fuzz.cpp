// Feeds arbitrary bytes to the presence body reader and the style test.
#include <cstddef>
#include <cstdint>

#include "presence_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *body = reinterpret_cast<const char *>(data);
    SalPresenceStatus status = SalPresenceOffline;
    if (sal_presence_read_body(body, size, &status) == 0 && (status < SalPresenceOffline || status > SalPresenceOuttolunch))
        __builtin_trap();
    (void)sal_presence_style_of_body(body, size);
    return 0;
}

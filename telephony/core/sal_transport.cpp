/*
 * Turns transport values into names and back through one table indexed by the enum's value, so a
 * new transport needs its name at the same position and both bounds raised.
 */
#include "sal_transport.h"

#include <strings.h>

#include "ua_log.h"

namespace {
const char *const kNames[] = {"udp", "tcp", "tls", "dtls"};
}

extern "C" {

const char *sal_transport_to_string(SalTransport transport)
{
    const int index = static_cast<int>(transport);
    if (index < 0 || index > 3) {
        ua_error("Unexpected transport [%i]", index);
        return nullptr;
    }
    return kNames[index];
}

SalTransport sal_transport_parse(const char *text)
{
    if (text != nullptr) {
        for (int i = 0; i < 4; ++i) {
            // Ignoring case matters here, since a Via header writes "UDP" in capitals.
            if (strcasecmp(text, kNames[i]) == 0)
                return static_cast<SalTransport>(i);
        }
    }
    ua_warning("Unknown transport type[%s], returning UDP", text != nullptr ? text : "(null)");
    return SAL_TRANSPORT_UDP;
}

} // extern "C"

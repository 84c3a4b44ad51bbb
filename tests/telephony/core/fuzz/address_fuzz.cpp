// Address texts come from peers (From, To, Contact, Refer-To): parsing, printing, cleaning and cloning
// must hold for any input without a crash, a leak or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ua_address.h"
#include "ua_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ua_log_init();
    ua_log_install_osip_noop_trace();
    std::string text(reinterpret_cast<const char *>(data), size);
    UaAddress *a = ua_address_new(text.c_str());
    if (a == nullptr)
        return 0;
    char *printed = ua_address_as_string(a);
    char *uri = ua_address_as_string_uri_only(a);
    if (printed != nullptr) {
        // libosip2 does not read back everything it prints (for example "<sip:W>", a one-letter host in
        // brackets), so reading it again is exercised, not required
        UaAddress *again = ua_address_new(printed);
        if (again != nullptr)
            (void)ua_address_weak_equal(a, again);
        ua_address_destroy(again);
    }
    UaAddress *copy = ua_address_clone(a);
    ua_address_clean(copy);
    ua_address_set_port_int(copy, ua_address_get_port_int(a));
    ua_address_set_display_name(copy, ua_address_get_display_name(a));
    (void)sal_address_get_transport(a);
    char *cleaned = ua_address_as_string(copy);
    free(cleaned);
    ua_address_destroy(copy);
    free(uri);
    free(printed);
    ua_address_destroy(a);
    return 0;
}

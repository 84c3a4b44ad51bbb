// libosip2 headers in the order they need: osip_time.h uses time_t and timeval without including them.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>

// The "tag" parameter of a From or To header, or NULL (libosip2's own macro passes a string literal as
// char *, which clang refuses).
inline const char *sip_header_tag(osip_from_t *header)
{
    osip_generic_param_t *p = nullptr;
    if (!header || osip_generic_param_get_byname(&header->gen_params, const_cast<char *>("tag"), &p) != 0 ||
        !p)
        return nullptr;
    return p->gvalue;
}

// ENUM: a telephone number written as "sip:" followed by digits, turned into its e164.arpa domain and
// looked up for SIP addresses.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#ifdef __cplusplus
extern "C" {
#endif

enum
{
    ENUM_MAX_RESULTS = 10
};

typedef struct EnumLookupResult
{
    char *sip_address[ENUM_MAX_RESULTS];
} EnumLookupResult;

// True when "sip:" in the text is followed by one or more decimal digits and then only blanks. With
// enum_domain given, it receives the number's ENUM domain (freed with free()); trailing blanks are not
// part of the number.
bool is_enum(const char *sipaddress, char **enum_domain);
// The digits from last to first, each followed by '.', then "e164.arpa" (freed with free()).
char *create_enum_domain(const char *number);
// The number of SIP addresses found for an ENUM domain, or -1. No resolver command can run on this
// platform, so the look-up fails with "Could not spawn the 'host' command.".
int enum_lookup(const char *enum_domain, EnumLookupResult **res);
void enum_lookup_res_free(EnumLookupResult *res);

#ifdef __cplusplus
}
#endif

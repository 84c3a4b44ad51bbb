// The stack's credentials (newest first) and the Authorization headers they give outgoing requests.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "sipstack.h"

struct SipAuthInfo
{
    char username[50];
    char userid[50];
    char passwd[50];
    char ha1[50];
    char realm[50];
    SipAuthInfo *prev, *next;
};

// The credential for a user and a challenge's realm (quoted or not; NULL asks for any), or NULL.
SipAuthInfo *sipstack_find_authentication_info(const char *username, const char *realm);
// Adds Authorization / Proxy-Authorization headers to a request: from the challenges of a 401 or 407
// answer, or without answer from the challenges stored for the request's Call-ID.
int sipstack_add_authentication_information(osip_message_t *request, osip_message_t *last_answer);

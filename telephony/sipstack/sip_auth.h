// The stack's credentials (newest first) and the Authorization headers they give outgoing requests.
#pragma once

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

// 0; -2 username or userid missing or empty, or both passwd and ha1; -4 storage. Takes the stack lock.
int sipstack_add_authentication_info(const char *username, const char *userid, const char *passwd,
                                     const char *ha1, const char *realm);
// Removes every credential (declared with the start/stop entry points); 0.
int sipstack_clear_authentication_info(void);
// The credential for a user and a challenge's realm (quoted or not; NULL asks for any), or NULL.
SipAuthInfo *sipstack_find_authentication_info(const char *username, const char *realm);
// Adds Authorization / Proxy-Authorization headers to a request: from the challenges of a 401 or 407
// answer, or without answer from the challenges stored for the request's Call-ID.
int sipstack_add_authentication_information(osip_message_t *request, osip_message_t *last_answer);

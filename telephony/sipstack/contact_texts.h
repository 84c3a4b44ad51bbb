// The two texts a transport announces in Contact headers: the masquerade (NAT) address, empty when none
// is in use, and the contact port.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>

struct SipContactTexts
{
    char masquerade[64];
    char contact_port[10];
};

void contact_texts_clear(SipContactTexts *t);
void contact_texts_set_port(SipContactTexts *t, int port);
// A non-empty address: masquerade := address and, when port > 0, contact port := port. An empty or
// missing one: both cleared, then contact port := transport_port when that is > 0.
void contact_texts_masquerade(SipContactTexts *t, const char *address, int port, int transport_port);
// Both buffers cleared, then filled with whichever texts are set.
void contact_texts_get(const SipContactTexts *t, char *address, size_t address_size, char *port,
                       size_t port_size);

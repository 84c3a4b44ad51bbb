/*
 * Keeps the Contact address and port as ready text, so that a reader copies them out without
 * formatting. Setting an address and withdrawing it both go through contact_texts_masquerade,
 * which decides whether the port changes too.
 */
#include "contact_texts.h"

#include <stdio.h>
#include <string.h>

#include "sipstack_text.h"

void contact_texts_clear(SipContactTexts *t)
{
    t->masquerade[0] = '\0';
    t->contact_port[0] = '\0';
}

void contact_texts_set_port(SipContactTexts *t, int port)
{
    char text[16];
    snprintf(text, sizeof text, "%d", port);
    sip_copy_text(t->contact_port, text);
}

void contact_texts_masquerade(SipContactTexts *t, const char *address, int port, int transport_port)
{
    if (address && address[0]) {
        sip_copy_text(t->masquerade, address);
        if (port > 0)
            contact_texts_set_port(t, port);
    } else {
        // Clearing comes first so that a port set along with the old address does not outlive it
        // when transport_port is 0.
        contact_texts_clear(t);
        if (transport_port > 0)
            contact_texts_set_port(t, transport_port);
    }
}

void contact_texts_get(const SipContactTexts *t, char *address, size_t address_size, char *port,
                       size_t port_size)
{
    if (address && address_size) {
        memset(address, 0, address_size);
        sip_copy_text(address, address_size, t->masquerade);
    }
    if (port && port_size) {
        memset(port, 0, port_size);
        sip_copy_text(port, port_size, t->contact_port);
    }
}

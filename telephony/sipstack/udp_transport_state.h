// State of the UDP transport shared by its files (socket, addresses, the texts announced in Contact).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <sys/socket.h>

#include "contact_texts.h"

struct UdpTransportState
{
    int socket; // -1 when none
    struct sockaddr_storage bound;
    SipContactTexts contact;
};

UdpTransportState &udp_state(void);

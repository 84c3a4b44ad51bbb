// State of the UDP transport shared by its files (socket, addresses, the texts announced in Contact).
#pragma once

#include <sys/socket.h>

struct UdpTransportState {
  int socket;  // -1 when none
  struct sockaddr_storage bound;
  char masquerade[64];
  char contact_port[10];
};

UdpTransportState &udp_state(void);

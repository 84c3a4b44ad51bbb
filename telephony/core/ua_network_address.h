// Local and configured network addresses of the SIP core: the local interface towards a host (learnt by
// connecting a UDP socket, nothing is sent), and STUN/NAT server texts resolved to socket addresses.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UA_LOCAL_IP_SIZE 64

// Writes the numeric local address that reaches `host` (port 5060) for the family (AF_INET or AF_INET6)
// into `result` and gives 0; gives -1 (result unchanged) when there is none.
int get_local_ip_by_connect(int family, const char *host, char result[UA_LOCAL_IP_SIZE]);

// The local interface towards the built-in public address of the family: puts "192.168.1.1" ("::1" for
// IPv6) into `result`, which the probe then replaces; 0 when the probe found the interface, else -1.
int ua_local_ip_towards_public(int family, char result[UA_LOCAL_IP_SIZE]);

// "host" or "host:port" (port 3478 when none) resolved as an IPv4 UDP address: 0, or -1 when it does not
// resolve.
int parse_stun_server(const char *server, struct sockaddr_storage *address, socklen_t *length);

// The numeric text of a configured NAT address (which may carry a port): 0, or -1 when it does not
// resolve.
int ua_nat_address_numeric(const char *nat_address, char *result, size_t size);

#ifdef __cplusplus
}
#endif

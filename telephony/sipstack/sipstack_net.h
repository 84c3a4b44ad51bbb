// Network utilities of the SIP stack: resolution through the stack's DNS cache, the local-address guess,
// numeric address text, socket helpers, and the SRV/NAPTR hooks of a build that looks up neither.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <netdb.h>
#include <stddef.h>
#include <sys/socket.h>

#include "sipstack_osip.h"

// 0 and a list to free with freeaddrinfo; -2 without host, -1 for port -1, -12 when nothing resolves.
// A host held in the DNS cache resolves to its cached address.
int sip_getaddrinfo(struct addrinfo **result, const char *host, int port, int protocol);
// 0 and the local address used towards the family's probe address; -10 and "192.168.1.1" (IPv4) or
// "::1" when it cannot be learnt. Sends nothing.
int guess_local_ip(int family, char *buf, size_t size);
void sipstack_set_ipv6(int enabled);
// Test switch: while on, sip_getaddrinfo asks no name service (numeric hosts only) and resolves only
// loopback addresses and the unspecified address that the transports bind to (anything else gives -12),
// so that no transport can reach another machine. Off at start.
void sipstack_set_loopback_only(int enabled);
int sipstack_loopback_only(void);
int sipstack_ipv6_enabled(void);
// A new text (free with osip_free) or NULL.
char *strdup_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Numeric text of an address: family 2 (or AF_INET) dotted decimal, family 23 (or AF_INET6) the
// compressed hexadecimal form. NULL with errno ENOSPC when it does not fit, EAFNOSUPPORT for any other
// family.
char *address_to_text(int family, const void *address, char *buf, size_t size);
char *ipv4_to_text(const void *address, char *buf, size_t size);
char *ipv6_to_text(const void *address, char *buf, size_t size);
// Numeric host text of a socket address; "(unknown)" for a family other than IPv4 and IPv6.
void sockaddr_to_text(const struct sockaddr *sa, char *buf, size_t size);
int sockaddr_port(const struct sockaddr *sa);
// The stack's family code (2 or 23) to AF_INET / AF_INET6.
int sipstack_socket_family(int family);

int set_nonblocking(int sock);
// IPV6_V6ONLY := 1; the setsockopt result.
int set_socket_ipv6_only(int sock);

// SRV records are never looked up in this build; the record stays empty.
int srv_lookup(osip_message_t *msg, osip_srv_record_t *record);
osip_naptr_t *naptr_query(const char *target, const char *service, const char *transport, int is_register);
int naptr_process(osip_naptr_t *record, int flag);
void naptr_release(osip_naptr_t *record);
int srv_rotate(osip_srv_record_t *record);

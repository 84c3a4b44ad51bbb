// The transport record shared by the enciphered UDP transport and the plain TCP transport, and the
// operations of both. The run loop asks a transport for its sockets before each wait, lets it read when
// they are ready and calls its keep-alive on the keep-alive tick; the transaction layer's send callback
// hands it every outgoing message.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>
#include <stdint.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "sipstack_osip.h"

// A read or write set with the number of descriptors in it: the wait watches at most 64 descriptors,
// and never one at or above FD_SETSIZE.
enum
{
    SIPSTACK_FDSET_MAX = 64
};
struct SipFdSet
{
    fd_set set;
    int count;
};
void sip_fdset_zero(SipFdSet *s);
// Adds fd unless it is negative, already present, at or above FD_SETSIZE, or the set is full; raises
// *highest. 0 added or present, -1 refused.
int sip_fdset_add(SipFdSet *s, int fd, int *highest);
int sip_fdset_has(const SipFdSet *s, int fd);

struct SipTransport
{
    int enabled;
    int port;
    char name[10];
    char interface[20];
    int protocol;
    int family;
    int secure;
    int reliable;
    int (*init)(void);
    int (*free)(void);
    int (*open)(void);
    int (*set_fdset)(SipFdSet *read_set, SipFdSet *write_set, int *highest);
    int (*read_message)(SipFdSet *read_set);
    // A message handed to a transport is not consumed: the transaction (or the caller) still owns it.
    int (*send_message)(osip_transaction_t *tr, osip_message_t *msg, const char *host, int port,
                        int out_socket);
    int (*keepalive)(void);
    int (*set_socket)(int sock);
    int (*masquerade_contact)(const char *address, int port);
    int (*get_masquerade_contact)(char *address, size_t address_size, char *port, size_t port_size);
};

extern SipTransport udp_transport;
extern SipTransport tcp_transport;

// ---- enciphered UDP transport ----
int udp_transport_init(void);
int udp_transport_free(void);
int udp_transport_open(void);
int udp_transport_set_fdset(SipFdSet *read_set, SipFdSet *write_set, int *highest);
int udp_transport_read_message(SipFdSet *read_set);
int udp_transport_send_message(osip_transaction_t *tr, osip_message_t *msg, const char *host, int port,
                               int out_socket);
int udp_transport_keepalive(void);
int udp_transport_set_socket(int sock);
int udp_transport_masquerade_contact(const char *address, int port);
int udp_transport_get_masquerade_contact(char *address, size_t address_size, char *port, size_t port_size);
// One keep-alive datagram for the account of aor to a registrar's address; 0 sent, -1 not.
int udp_transport_send_keepalive(const char *aor, const struct sockaddr *addr, socklen_t len);
// The UDP socket (-1 when none), for the run loop and tests.
int udp_transport_socket(void);

// Datagram framing: 13-byte header (marker, fixed bytes, big-endian length), RC4 under those 13 bytes,
// one zero byte.
enum
{
    SIP_DATAGRAM_HEADER = 13,
    SIP_DATAGRAM_UNSCRAMBLE_MAX = 1430, // longer datagrams are handed on as received
    SIP_DATAGRAM_RECEIVE_MAX = 4000,
    SIP_KEEPALIVE_SIZE = 13
};
// A new buffer (free with free()) of len + 14 bytes holding the datagram; *out_len its length. NULL when
// len is over 65535 or storage fails.
unsigned char *sip_datagram_scramble(const char *text, size_t len, size_t *out_len);
// Deciphers a received datagram in place when it carries the framing; *len becomes the text length and
// *deciphered 1. buf must have room for one byte more than *len.
void sip_datagram_unscramble(unsigned char *buf, size_t *len, int *deciphered);
// The 13-byte keep-alive: kind bytes, then the account as a signed little-endian 64-bit integer.
void sip_keepalive_datagram(int64_t account, unsigned char out[SIP_KEEPALIVE_SIZE]);

// The account number (the address of record's user part as a decimal number), 0 when there is none.
int64_t account_number_from_aor(const char *aor);
// Rewrites the Contact headers of an outgoing message for NAT; 0 or -4.
int update_local_target(osip_message_t *msg);
// Learns the public port and address from a response's top Via (option 2); called for every response
// of a client transaction.
void learn_port_from_via(osip_message_t *response);

// ---- plain TCP transport ----
int tcp_transport_init(void);
int tcp_transport_free(void);
int tcp_transport_open(void);
int tcp_transport_set_fdset(SipFdSet *read_set, SipFdSet *write_set, int *highest);
int tcp_transport_read_message(SipFdSet *read_set);
// 0 sent, 1 the connection is still being made, -1 failure.
int tcp_transport_send_message(osip_transaction_t *tr, osip_message_t *msg, const char *host, int port,
                               int out_socket);
int tcp_transport_keepalive(void);
int tcp_transport_set_socket(int sock);
int tcp_transport_masquerade_contact(const char *address, int port);
int tcp_transport_get_masquerade_contact(char *address, size_t address_size, char *port, size_t port_size);
int tcp_transport_socket(void);

// TCP stream framing over a receive buffer. Hands each complete message to deliver and returns the bytes
// consumed, or -1 when the stream cannot be framed (a Content-Length that is not a non-negative decimal,
// or a message over SIP_TCP_MESSAGE_MAX); the connection is then closed.
enum
{
    SIP_TCP_MESSAGE_MAX = 65536
};
typedef void (*SipTcpDeliver)(void *ctx, const char *text, size_t len);
long tcp_frame_messages(const char *buf, size_t len, SipTcpDeliver deliver, void *ctx);
// What the framing learnt of the buffer's first, incomplete message, so that a message arriving in small
// pieces is not read again from its start for each piece. All zero for a message not seen yet.
struct TcpFrameScan
{
    size_t searched; // bytes from the message's start that hold no header end
    size_t total;    // the message's whole length once its header end was found
};
// The same over a buffer that only grew at its end since the last call with `scan` (less what that call
// consumed); `scan` is kept up to date.
long tcp_frame_messages_resume(const char *buf, size_t len, TcpFrameScan *scan, SipTcpDeliver deliver,
                               void *ctx);
// Position of needle in hay, or -1.
long find_bytes(const char *hay, size_t hay_len, const char *needle, size_t needle_len);

// Serialises an outgoing message; while the To has no tag the first Route is left out of the text (and
// put back into the message). The text is freed with osip_free. 0 or -1.
int sip_serialize_for_send(osip_message_t *msg, char **text, size_t *len);

// Where received messages go: handle_incoming_message unless replaced (tests watch the wire with it).
typedef int (*SipIncomingHandler)(const char *text, size_t len, int sock, const char *host, int port);
void sipstack_set_incoming_handler(SipIncomingHandler handler); // NULL restores the default
int sipstack_deliver_incoming(const char *text, size_t len, int sock, const char *host, int port);

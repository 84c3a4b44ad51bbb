// The plain TCP transport (being built: opens nothing yet).
#include "sipstack_transport.h"

SipTransport tcp_transport = {
    1, 5060, "TCP", "0.0.0.0", 6, 2, 0, 0,
    tcp_transport_init, tcp_transport_free, tcp_transport_open, tcp_transport_set_fdset,
    tcp_transport_read_message, tcp_transport_send_message, tcp_transport_keepalive, tcp_transport_set_socket,
    tcp_transport_masquerade_contact, tcp_transport_get_masquerade_contact,
};

int tcp_transport_init(void) { return 0; }
int tcp_transport_free(void) { return 0; }
int tcp_transport_open(void) { return -1; }
int tcp_transport_set_fdset(SipFdSet *, SipFdSet *, int *) { return -1; }
int tcp_transport_read_message(SipFdSet *) { return 0; }
int tcp_transport_send_message(osip_transaction_t *, osip_message_t *, const char *, int, int) { return -1; }
int tcp_transport_keepalive(void) { return -1; }
int tcp_transport_set_socket(int) { return 0; }
int tcp_transport_masquerade_contact(const char *, int) { return 0; }
int tcp_transport_get_masquerade_contact(char *, size_t, char *, size_t) { return 0; }
int tcp_transport_socket(void) { return -1; }

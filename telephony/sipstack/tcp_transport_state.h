// State of the TCP transport shared by its files.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>
#include <sys/socket.h>

#include "contact_texts.h"
#include "sipstack_transport.h"

enum
{
    TCP_CONNECTIONS = 200,
    TCP_BUFFER_START = 4000,
    TCP_BUFFER_STEP = 1000
};

// Free when socket is -1.
struct TcpConnection
{
    int socket;
    struct sockaddr_storage pending; // address of a connect still being made
    socklen_t pending_len;           // 0 once connected
    char remote_host[64];
    int remote_port;
    char *buffer;
    size_t capacity;
    size_t fill;
    TcpFrameScan scan; // of the message at the buffer's start
};

struct TcpTransportState
{
    int listen_socket; // -1 when none
    struct sockaddr_storage bound;
    SipContactTexts contact;
    TcpConnection connections[TCP_CONNECTIONS];
};

TcpTransportState &tcp_state(void);

// Internal operations; all run under the stack lock.
int tcp_send_all(int sock, const char *data, size_t len);
int tcp_check_connection(int sock); // 1 still connecting, 0 connected, -1 failed
int tcp_find_socket(int sock);      // entry index or -1
int tcp_find_connection(const char *host, int port);
int tcp_send_on_socket(int sock, const char *data, size_t len);
void tcp_close_connection(int index);
int tcp_connect(const char *host, int port); // entry index or -1
void tcp_complete_connects(void);
int tcp_receive(int index);

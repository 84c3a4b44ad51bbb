// Loopback socket helpers for the stack's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

inline sockaddr_in loopback_address(int port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket of the type bound to 127.0.0.1:port (0: any free port), or -1 when the port is taken.
inline int bind_loopback(int type, int port = 0)
{
    int s = socket(AF_INET, type, 0);
    sockaddr_in a = loopback_address(port);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

inline int local_port(int s)
{
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

inline int remote_port(int s)
{
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getpeername(s, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

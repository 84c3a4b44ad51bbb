/*
 * Finds out which local address the machine uses towards a host, and turns configured server texts
 * into socket addresses. ua_local_ip_towards_public seeds its result with a fallback and hands the
 * SIP stack's probe address to get_local_ip_by_connect, which does the lookup on a short-lived UDP
 * socket. ua_nat_address_numeric builds on parse_stun_server and converts the resolved address
 * back to digits. Results go into the caller's buffers, and no state is kept between calls.
 */
#include "ua_network_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sipstack/sip_stack.h"
#include "ua_log.h"

extern "C" {

// Connecting a datagram socket makes the kernel pick a route and with it a source address, which
// getsockname then reads back. A family other than AF_INET6 is treated as IPv4.
int get_local_ip_by_connect(int family, const char *host, char result[UA_LOCAL_IP_SIZE])
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = family == AF_INET6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo *res = nullptr;
    int rc = getaddrinfo(host, "5060", &hints, &res);
    if (rc != 0 || res == nullptr) {
        ua_error("getaddrinfo() error: %s", gai_strerror(rc));
        return -1;
    }
    int sock = socket(res->ai_family, SOCK_DGRAM, 0);
    if (sock < 0) {
        ua_error("Error in socket: %s", strerror(errno));
        freeaddrinfo(res);
        return -1;
    }
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        ua_error("Error in setsockopt: %s", strerror(errno));
    if (connect(sock, res->ai_addr, res->ai_addrlen) != 0) {
        ua_error("Error in connect: %s", strerror(errno));
        freeaddrinfo(res);
        close(sock);
        return -1;
    }
    freeaddrinfo(res);
    struct sockaddr_storage local;
    socklen_t len = sizeof local;
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&local), &len) != 0) {
        ua_error("Error in getsockname: %s", strerror(errno));
        close(sock);
        return -1;
    }
    // A wildcard address means that no particular interface was chosen, so it counts as a failure
    // instead of being passed on as an address.
    if (local.ss_family == AF_INET &&
        reinterpret_cast<struct sockaddr_in *>(&local)->sin_addr.s_addr == htonl(INADDR_ANY)) {
        close(sock);
        return -1;
    }
    char numeric[UA_LOCAL_IP_SIZE];
    rc = getnameinfo(reinterpret_cast<struct sockaddr *>(&local), len, numeric, sizeof numeric, nullptr, 0,
                     NI_NUMERICHOST);
    if (rc != 0)
        ua_error("getnameinfo error: %s", gai_strerror(rc));
    else
        snprintf(result, UA_LOCAL_IP_SIZE, "%s", numeric);
    close(sock);
    ua_message("Local interface to reach %s is %s.", host, result);
    return 0;
}

int ua_local_ip_towards_public(int family, char result[UA_LOCAL_IP_SIZE])
{
    const bool v6 = family == AF_INET6;
    // Written before the probe, so that a failed probe still leaves the caller a well-formed
    // address beside the -1.
    snprintf(result, UA_LOCAL_IP_SIZE, "%s", v6 ? "::1" : "192.168.1.1");
    return get_local_ip_by_connect(v6 ? AF_INET6 : AF_INET, sipstack_probe_address(v6 ? 1 : 0), result);
}

int parse_stun_server(const char *server, struct sockaddr_storage *address, socklen_t *length)
{
    if (server == nullptr)
        return -1;
    std::string host = server;
    std::string port = "3478";
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        // The port is copied out before host is cut at the colon: "example.net:3479" gives port
        // "3479" and then host "example.net".
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    struct addrinfo *res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0 || res == nullptr) {
        ua_error("getaddrinfo() failed for %s:%s : %s", host.c_str(), port.c_str(), gai_strerror(rc));
        return -1;
    }
    // An IPv4 address fills just the start of the storage; the rest is zeroed rather than left
    // undefined.
    memset(address, 0, sizeof *address);
    memcpy(address, res->ai_addr, res->ai_addrlen);
    *length = static_cast<socklen_t>(res->ai_addrlen);
    freeaddrinfo(res);
    return 0;
}

// The text goes through name resolution, so a host name also comes out as digits and a port in it
// is dropped.
int ua_nat_address_numeric(const char *nat_address, char *result, size_t size)
{
    struct sockaddr_storage address;
    socklen_t len = 0;
    if (parse_stun_server(nat_address, &address, &len) != 0)
        return -1;
    char numeric[UA_LOCAL_IP_SIZE];
    int rc = getnameinfo(reinterpret_cast<struct sockaddr *>(&address), len, numeric, sizeof numeric, nullptr,
                         0, NI_NUMERICHOST);
    if (rc != 0) {
        ua_error("getnameinfo error: %s", gai_strerror(rc));
        return -1;
    }
    snprintf(result, size, "%s", numeric);
    return 0;
}

} // extern "C"

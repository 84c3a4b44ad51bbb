// The public addresses towards which the local interface is learnt (a UDP connect: nothing is sent).
// They are build settings; the environment variables PL_PROBE_IPV4 and PL_PROBE_IPV6, when set to a
// numeric address of their family, take their place (test runs point them at loopback).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

#include "build_settings.h"
#include "sipstack.h"

namespace {

const char *from_environment(const char *name, int family)
{
    const char *value = getenv(name);
    if (!value || !value[0])
        return nullptr;
    unsigned char address[sizeof(struct in6_addr)];
    return inet_pton(family, value, address) == 1 ? value : nullptr;
}

} // namespace

const char *sipstack_probe_address(int ipv6)
{
    const char *value =
        ipv6 ? from_environment("PL_PROBE_IPV6", AF_INET6) : from_environment("PL_PROBE_IPV4", AF_INET);
    if (value)
        return value;
    return ipv6 ? PL_PROBE_IPV6 : PL_PROBE_IPV4;
}

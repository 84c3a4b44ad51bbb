/*
 * Checks how the local address towards a destination is found, how the probe address is chosen
 * between environment and build settings, and how a server text with an optional port is parsed.
 * The tests work with loopback addresses and expect PL_PROBE_IPV4 to be set before the run. The
 * environment is shared by the whole process, so the test that changes it writes the earlier
 * values back at its end.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <string>

#include "build_settings.h"
#include "sipstack.h"
#include "telephony/core/log_capture.h"
#include "ua_network_address.h"

TEST(LocalIpProbe, FindsTheLoopbackInterface)
{
    LogCapture log;
    char result[UA_LOCAL_IP_SIZE] = "unchanged";
    ASSERT_EQ(get_local_ip_by_connect(AF_INET, "127.0.0.1", result), 0);
    EXPECT_STREQ(result, "127.0.0.1");
    EXPECT_TRUE(log.contains("Local interface to reach 127.0.0.1 is 127.0.0.1."));
    // any loopback address is reached from 127.0.0.1
    ASSERT_EQ(get_local_ip_by_connect(AF_INET, "127.0.0.9", result), 0);
    EXPECT_STREQ(result, "127.0.0.1");
}

TEST(LocalIpProbe, IPv6Loopback)
{
    char result[UA_LOCAL_IP_SIZE] = "unchanged";
    if (get_local_ip_by_connect(AF_INET6, "::1", result) != 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_STREQ(result, "::1");
}

// A caller can put a fallback address in the buffer first: a refused connect and a failed lookup
// both return -1 and leave it there.
TEST(LocalIpProbe, FailuresLeaveTheResultAsItWas)
{
    LogCapture log;
    char result[UA_LOCAL_IP_SIZE] = "192.168.1.1";
    // broadcast without SO_BROADCAST: the connect is refused
    EXPECT_EQ(get_local_ip_by_connect(AF_INET, "255.255.255.255", result), -1);
    EXPECT_STREQ(result, "192.168.1.1");
    EXPECT_EQ(log.count_containing("Error in connect: "), 1);
    // a host that does not resolve (nothing leaves this machine for an empty name)
    EXPECT_EQ(get_local_ip_by_connect(AF_INET, "", result), -1);
    EXPECT_STREQ(result, "192.168.1.1");
    EXPECT_EQ(log.count_containing("getaddrinfo() error: "), 1);
}

TEST(LocalIpProbe, TowardsTheBuiltInPublicAddress)
{
    // The tests point the probe at loopback through the environment, whatever the build settings say.
    ASSERT_STREQ(getenv("PL_PROBE_IPV4"), "127.0.0.1");
    char result[UA_LOCAL_IP_SIZE] = "";
    EXPECT_EQ(ua_local_ip_towards_public(AF_INET, result), 0);
    EXPECT_STREQ(result, "127.0.0.1");
}

TEST(LocalIpProbe, EnvironmentReplacesTheBuildSettingOnlyWithANumericAddress)
{
    // Copied into strings, since setenv may invalidate what getenv returned. A variable that was
    // unset comes back as an empty one, which the IPv4 rows treat alike.
    const std::string saved4 = getenv("PL_PROBE_IPV4") ? getenv("PL_PROBE_IPV4") : "";
    const std::string saved6 = getenv("PL_PROBE_IPV6") ? getenv("PL_PROBE_IPV6") : "";
    const struct
    {
        int ipv6;
        const char *value; // NULL: unset
        const char *expected;
    } cases[] = {
        {0, "127.0.0.5", "127.0.0.5"},   {0, nullptr, PL_PROBE_IPV4},     {0, "", PL_PROBE_IPV4},
        {0, "localhost", PL_PROBE_IPV4}, {0, "::1", PL_PROBE_IPV4},       {1, "::1", "::1"},
        {1, nullptr, PL_PROBE_IPV6},     {1, "127.0.0.1", PL_PROBE_IPV6},
    };
    for (const auto &c : cases) {
        const char *name = c.ipv6 ? "PL_PROBE_IPV6" : "PL_PROBE_IPV4";
        if (c.value)
            setenv(name, c.value, 1);
        else
            unsetenv(name);
        EXPECT_STREQ(sipstack_probe_address(c.ipv6), c.expected)
            << name << "=" << (c.value ? c.value : "(unset)");
    }
    setenv("PL_PROBE_IPV4", saved4.c_str(), 1);
    setenv("PL_PROBE_IPV6", saved6.c_str(), 1);
}

TEST(StunServer, HostWithOrWithoutPort)
{
    // A text without a port gets 3478, the standard STUN port.
    const struct
    {
        const char *text;
        const char *host;
        int port;
    } cases[] = {{"127.0.0.1", "127.0.0.1", 3478}, {"127.0.0.2:5000", "127.0.0.2", 5000}};
    for (const auto &c : cases) {
        struct sockaddr_storage address;
        socklen_t len = 0;
        ASSERT_EQ(parse_stun_server(c.text, &address, &len), 0) << c.text;
        ASSERT_EQ(address.ss_family, AF_INET);
        // The length is that of the IPv4 address filled in, not that of the larger storage.
        ASSERT_EQ(len, sizeof(struct sockaddr_in));
        auto *in = reinterpret_cast<struct sockaddr_in *>(&address);
        char text[INET_ADDRSTRLEN];
        EXPECT_STREQ(inet_ntop(AF_INET, &in->sin_addr, text, sizeof text), c.host);
        // The port is stored in network byte order.
        EXPECT_EQ(ntohs(in->sin_port), c.port);
    }
    LogCapture log;
    struct sockaddr_storage address;
    socklen_t len = 0;
    EXPECT_EQ(parse_stun_server("127.0.0.1:notaport", &address, &len), -1);
    EXPECT_EQ(log.count_containing("getaddrinfo() failed for 127.0.0.1:notaport : "), 1);

    char numeric[64] = "";
    // Just the host is written; the port 7000 is dropped.
    EXPECT_EQ(ua_nat_address_numeric("127.0.0.3:7000", numeric, sizeof numeric), 0);
    EXPECT_STREQ(numeric, "127.0.0.3");
    EXPECT_EQ(ua_nat_address_numeric("", numeric, sizeof numeric), -1);
}

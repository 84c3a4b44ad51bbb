// The account that SP_register sets up in the core (identity, proxy, credentials, cuts and refusals), and
// SP_unregister's immediate report.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "build_settings.h"
#include "phone_internal.h"
#include "phone_sdk.h"
#include "sdk_test_support.h"
#include "ua_auth_info.h"
#include "ua_proxy_config.h"

namespace {

// Holds copies of what the core keeps for one account, and also serves as the expected column of
// the rows below. The rows fill it by position, so the order of the strings matters: swapping
// userid and realm here would still compile. The rows leave out sends_register, which then stays
// false.
struct Account
{
    std::string identity, proxy, username, userid, realm, password;
    bool sends_register = false;
};

// The default account and the credentials kept for its user and realm.
bool read_account(Account &out, const std::string &username, const std::string &realm)
{
    // The core's cycles run under this same lock. It is held until the strings are copied, because
    // the pointers read below belong to the core's own objects.
    std::lock_guard<std::mutex> lock(phone_sdk_lock());
    UaCore *core = phone_core();
    // Registering again has to replace the account. A second proxy left in the list makes this
    // fail from the second row on.
    if (!core->default_proxy || ms_list_size(core->proxies) != 1)
        return false;
    out.identity = ua_proxy_config_get_identity(core->default_proxy);
    out.proxy = ua_proxy_config_get_addr(core->default_proxy);
    out.sends_register = ua_proxy_config_register_enabled(core->default_proxy) != 0;
    const UaAuthInfo *info = ua_core_find_auth_info(core, realm.c_str(), username.c_str());
    if (!info)
        return false;
    // A std::string cannot be built from a null pointer, so a missing field becomes empty and
    // shows up as a failed comparison.
    out.username = info->username ? info->username : "";
    out.userid = info->userid ? info->userid : "";
    out.realm = info->realm ? info->realm : "";
    out.password = info->passwd ? info->passwd : "";
    return true;
}

// A UDP socket on 127.0.0.1 that only listens; gives its port.
int bind_listener(int &fd)
{
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed address leaves the port at 0, which lets the system pick a free one; getsockname
    // then tells which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return -1;
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    return ntohs(addr.sin_port);
}

// With 32 characters it stays below the 63 kept of a password, so it is expected back unchanged.
const char kDigest[] = "e10adc3949ba59abbe56e057f20f883e";

TEST(SdkRegister, BuildsTheAccountFromItsTexts)
{
    sdk_test::use_file_audio_device(0);
    // Registered before SP_init, so that the first event, waited for as number 0, cannot be
    // missed.
    sdk_test::Recorder recorder;
    EXPECT_EQ(SP_register("127.0.0.1:5999", "100", kDigest, "", 0), -1); // not started
    ASSERT_EQ(SP_init("windows", "pl", "2.0.1.5"), 0);
    ASSERT_TRUE(recorder.wait_for(0));

    // One text beyond each limit: of these 25 digits the first 20 are kept, and of the 70 letters
    // below the first 63, both as password and as display name.
    const std::string user25 = "1234567890123456789012345";
    const std::string long_text(70, 'p');
    struct Row
    {
        const char *server;
        std::string user;
        std::string password;
        const char *display; // may be null
        Account expected;
    };
    // The port stays in the identity and the proxy but is dropped from the userid and the realm,
    // and the realm carries its quotes as part of the text. An empty display name stays empty,
    // while a null one is replaced by the user: "" gives ""<sip:100@...> and null gives
    // "100"<sip:100@...>.
    const Row rows[] = {
        {"127.0.0.1:5999",
         "100",
         kDigest,
         "",
         {"\"\"<sip:100@127.0.0.1:5999>", "sip:127.0.0.1:5999", "100", "100@127.0.0.1", "\"127.0.0.1\"",
          kDigest}},
        {"127.0.0.1:5999",
         "100",
         kDigest,
         nullptr,
         {"\"100\"<sip:100@127.0.0.1:5999>", "sip:127.0.0.1:5999", "100", "100@127.0.0.1", "\"127.0.0.1\"",
          kDigest}},
        {"127.0.0.1",
         "100",
         kDigest,
         "Bob",
         {"\"Bob\"<sip:100@127.0.0.1>", "sip:127.0.0.1", "100", "100@127.0.0.1", "\"127.0.0.1\"", kDigest}},
        {"127.0.0.1:5999",
         user25,
         long_text,
         long_text.c_str(),
         {"\"" + long_text.substr(0, 63) + "\"<sip:12345678901234567890@127.0.0.1:5999>",
          "sip:127.0.0.1:5999", "12345678901234567890", "12345678901234567890@127.0.0.1", "\"127.0.0.1\"",
          long_text.substr(0, 63)}},
        // 31 characters fit
        {"hhhhhhhhhhhhhhhhhhhhhhhhhh:5999",
         "100",
         kDigest,
         "",
         {"\"\"<sip:100@hhhhhhhhhhhhhhhhhhhhhhhhhh:5999>", "sip:hhhhhhhhhhhhhhhhhhhhhhhhhh:5999", "100",
          "100@hhhhhhhhhhhhhhhhhhhhhhhhhh", "\"hhhhhhhhhhhhhhhhhhhhhhhhhh\"", kDigest}},
    };
    // All rows run in one started SDK, so each also checks that it takes over from the account
    // before it.
    for (const Row &row : rows) {
        EXPECT_EQ(SP_register(row.server, row.user.c_str(), row.password.c_str(), row.display, 0), 0)
            << row.server;
        Account got;
        // The lookup uses the expected user and realm, so a wrong cut in either already fails
        // here, before the fields are compared.
        ASSERT_TRUE(read_account(got, row.expected.username, row.expected.realm)) << row.server;
        EXPECT_EQ(got.identity, row.expected.identity);
        EXPECT_EQ(got.proxy, row.expected.proxy);
        EXPECT_EQ(got.username, row.expected.username);
        EXPECT_EQ(got.userid, row.expected.userid);
        EXPECT_EQ(got.realm, row.expected.realm);
        EXPECT_EQ(got.password, row.expected.password);
        EXPECT_FALSE(got.sends_register);
    }

    // Refusals leave the last account as it was.
    ASSERT_EQ(SP_register("127.0.0.1:5999", "100", kDigest, "", 1), 0);
    // The reference for the refusals, taken with register enabled, unlike the rows above.
    Account before;
    ASSERT_TRUE(read_account(before, "100", "\"127.0.0.1\""));
    EXPECT_TRUE(before.sends_register);
    EXPECT_EQ(SP_register(nullptr, "100", kDigest, "", 1), -1);
    EXPECT_EQ(SP_register("127.0.0.1:5999", nullptr, kDigest, "", 1), -1);
    EXPECT_EQ(SP_register("127.0.0.1:5999", "100", nullptr, "", 1), -1);
    // 32 characters, or a 32-character host, would be cut into another host name
    EXPECT_EQ(SP_register("hhhhhhhhhhhhhhhhhhhhhhhhhhh:5999", "100", kDigest, "", 1), -1);
    EXPECT_EQ(SP_register("hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh", "100", kDigest, "", 1), -1);
    Account after;
    ASSERT_TRUE(read_account(after, "100", "\"127.0.0.1\""));
    EXPECT_EQ(after.identity, before.identity);
    EXPECT_EQ(after.proxy, before.proxy);

    // No usable server: nothing can be added, and that is said.
    EXPECT_EQ(SP_register("", "100", kDigest, "", 0), -1);

    // With register enabled the account sends its REGISTER, framed, from the core's cycles.
    int fd = -1;
    // The socket is bound before the account exists, so the first REGISTER already finds a
    // receiver.
    const int port = bind_listener(fd);
    ASSERT_GT(port, 0);
    // At most 15 characters with a five-digit port, well within the 31 that fit.
    const std::string server = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(SP_register(server.c_str(), "100", kDigest, "", 1), 0);
    // The REGISTER leaves from another thread, so the test waits up to five seconds; calling recv
    // straight away would block forever if nothing came.
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    unsigned char datagram[2048];
    const ssize_t size = recv(fd, datagram, sizeof datagram, 0);
    const unsigned char marker[] = PL_SIP_MARKER_BYTES;
    // A failed recv gives -1 and stops the test here, before the buffer is compared.
    ASSERT_GT(size, 14);
    EXPECT_EQ(memcmp(datagram, marker, sizeof marker), 0);
    close(fd);

    // Unregistering reports at once, also while nothing was registered.
    const size_t seen = recorder.events().size();
    EXPECT_EQ(SP_unregister(), 0);
    ASSERT_TRUE(recorder.wait_for(seen));
    // Copies the element, since the vector that events() returns is gone at the end of this
    // statement.
    const sdk_test::Event unregistered = recorder.events()[seen];
    EXPECT_EQ(unregistered.type, SP_EV_UNREGISTER);
    EXPECT_EQ(unregistered.state, SP_ST_IDLE);
    EXPECT_EQ(unregistered.text, "Unregistration on done.");
    EXPECT_EQ(unregistered.code, 200);

    // Stops the SDK while the recorder still exists; its destructor runs only when the test body
    // ends.
    EXPECT_EQ(SP_destroy(), 0);
}

} // namespace

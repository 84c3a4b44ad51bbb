// A core whose SIP stack cannot start (its wake-up pipes' loopback connects are refused): the start-up
// says so, a registration fails as the user sees registration failures, and the next one starts the
// stack again and registers. A stack that does start again but cannot open its UDP port is a port
// failure, not a stack that did not start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bind_seam.h"
#include "connect_seam.h"
#include "core_fixture.h"
#include "ua_status_texts.h"

namespace {

using connectseam::Mode;

class CoreStartFailure : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ua_core_set_user_agent_parts("windows", "q_v1.2.0", "pl", "1.2.2.0", "pl", "pl");
        UaCoreCallbacks vt{};
        vt.display_status = [](UaCore *core, const char *text, int code) {
            static_cast<CoreStartFailure *>(core->user_data)->statuses.push_back({text, code});
        };
        connectseam::arm(Mode::RefuseAll);
        ASSERT_EQ(0, ua_core_init(&core, &vt, "", nullptr, this)) << "the core itself is set up";
    }
    void TearDown() override
    {
        ua_core_uninit(&core);
        connectseam::arm(Mode::Pass);
        bindseam::refuse_datagrams(false);
    }
    bool has_status_containing(const std::string &part) const
    {
        return std::any_of(statuses.begin(), statuses.end(), [&part](const coretest::Status &s) {
            return s.text.find(part) != std::string::npos;
        });
    }
    bool register_account()
    {
        return ua_core_setup_account(&core, ("sip:" + far.host_port()).c_str(),
                                     ("\"\"<sip:1001@" + far.host_port() + ">").c_str(), "1001", "",
                                     "127.0.0.1", 0, 1) == 0;
    }

    LogCapture logs;
    UaCore core{};
    std::vector<coretest::Status> statuses;
    coretest::FarEnd far;
};

TEST_F(CoreStartFailure, RegistrationFailsVisiblyThenTheNextOneStartsTheStack)
{
    EXPECT_TRUE(logs.contains("Started without a SIP transport: the first registration tries again."));
    EXPECT_EQ(0, sal_stack_running(core.sal));
    ASSERT_TRUE(register_account());
    ua_core_iterate(&core);
    std::string failed = "Registration on sip:" + far.host_port() + " failed: " UA_STATUS_SIP_NOT_STARTED;
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), coretest::Status{failed, 503}), statuses.end());
    ASSERT_NE(core.default_proxy, nullptr);
    EXPECT_EQ(core.default_proxy->state, UaRegistrationFailed);
    EXPECT_GT(logs.count_containing("The SIP stack did not start"), 0);

    // The next log-in: the stack starts and the REGISTER goes out.
    connectseam::arm(Mode::Pass);
    ASSERT_TRUE(register_account());
    osip_message_t *reg = far.request("REGISTER", 5000, [this] { ua_core_iterate(&core); });
    ASSERT_NE(reg, nullptr);
    osip_message_free(reg);
    EXPECT_EQ(1, sal_stack_running(core.sal));
    EXPECT_GT(sal_get_listening_port(core.sal), 0);
}

// The registration restarts the stack, which starts, but no UDP port can be had: that is told as the port
// failure it is (the warning), and the registration fails as it does without a listener.
TEST_F(CoreStartFailure, RestartedStackWithoutItsUdpPortIsNotReportedAsNotStarted)
{
    connectseam::arm(Mode::Pass);
    bindseam::refuse_datagrams(true);
    ASSERT_TRUE(register_account());
    ua_core_iterate(&core);
    EXPECT_GT(bindseam::refused(), 0);
    EXPECT_EQ(1, sal_stack_running(core.sal));
    EXPECT_GT(logs.count_containing("Could not start udp transport on port"), 0);
    EXPECT_FALSE(has_status_containing(UA_STATUS_SIP_NOT_STARTED));
    ASSERT_NE(core.default_proxy, nullptr);
    EXPECT_EQ(core.default_proxy->state, UaRegistrationFailed);

    // A network change opens the port once it can be had, and the account registers.
    bindseam::refuse_datagrams(false);
    EXPECT_EQ(0, ua_core_set_network_reachable(&core, 1));
    EXPECT_GT(sal_get_listening_port(core.sal), 0);
    osip_message_t *reg = far.request("REGISTER", 5000, [this] { ua_core_iterate(&core); });
    ASSERT_NE(reg, nullptr);
    osip_message_free(reg);
}

// A network change tries the start again as well.
TEST_F(CoreStartFailure, NetworkChangeStartsTheStack)
{
    EXPECT_EQ(-1, ua_core_set_network_reachable(&core, 1));
    connectseam::arm(Mode::Pass);
    EXPECT_EQ(0, ua_core_set_network_reachable(&core, 1));
    EXPECT_EQ(1, sal_stack_running(core.sal));
    EXPECT_GT(sal_get_listening_port(core.sal), 0);
}

} // namespace

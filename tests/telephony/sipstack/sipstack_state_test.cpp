// Start, stop, options and texts of the stack.
#include <gtest/gtest.h>
#include <string.h>

#include "sipstack.h"

namespace {

class SipstackState : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, sipstack_init()); }
  void TearDown() override { sipstack_quit(); }
};

int int_option(int option) {
  int v = -12345;
  EXPECT_EQ(0, sipstack_get_int_option(option, &v));
  return v;
}

TEST_F(SipstackState, DefaultsAfterInit) {
  EXPECT_EQ(17000, int_option(SIPSTACK_OPT_KEEPALIVE_PERIOD));
  EXPECT_EQ(0, int_option(SIPSTACK_OPT_LEARN_PORT));
  EXPECT_EQ(0, int_option(SIPSTACK_OPT_NO_101));
  EXPECT_EQ(1, int_option(SIPSTACK_OPT_USE_RPORT));
  EXPECT_EQ(2, int_option(SIPSTACK_OPT_DNS_CAPABILITIES));
  EXPECT_EQ(26, int_option(SIPSTACK_OPT_DSCP));
  EXPECT_STREQ("dialog", g_sipstack.options.event_package);
  EXPECT_STREQ(SIPSTACK_DEFAULT_USER_AGENT, g_sipstack.user_agent);
  EXPECT_EQ(SIPSTACK_RUNNING, g_sipstack.stop.load());
  EXPECT_NE(nullptr, g_sipstack.control_pipe);
  EXPECT_NE(nullptr, g_sipstack.event_pipe);
  EXPECT_EQ(nullptr, g_sipstack.transport);
}

TEST_F(SipstackState, QuitTwiceDoesNothingTheSecondTime) {
  sipstack_quit();
  EXPECT_EQ(SIPSTACK_NOT_STARTED, g_sipstack.stop.load());
  sipstack_quit();
  EXPECT_EQ(SIPSTACK_NOT_STARTED, g_sipstack.stop.load());
  ASSERT_EQ(0, sipstack_init());
}

TEST_F(SipstackState, TagsDefaultToUnknow) {
  sipstack_set_brand_tag("pl");
  sipstack_set_second_tag(nullptr);
  EXPECT_STREQ("pl", g_sipstack.brand_tag);
  EXPECT_STREQ("unknow", g_sipstack.second_tag);
  sipstack_set_brand_tag(nullptr);
  EXPECT_STREQ("unknow", g_sipstack.brand_tag);
  sipstack_set_user_agent("windows_q_v1.2.0_pl_1.2.2.0");
  EXPECT_STREQ("windows_q_v1.2.0_pl_1.2.2.0", g_sipstack.user_agent);
}

}  // namespace

// The core's friend list: adding, applying and writing friends, their configuration at start-up, and the
// presence events that concern nobody.
#include <gtest/gtest.h>

#include "core_harness.h"
#include "log_capture.h"

namespace {

// Takes two friends through adding, writing, duplicate checks and lookup. The order matters,
// because later steps rely on alice being friend_0 and bob friend_1.
TEST(CoreFriends, AddingChecksTheFriendAndWritesTheList)
{
    CoreHarness h;
    LogCapture log;
    UaFriend *nobody = ua_friend_new();
    ua_core_add_friend(&h.core, nobody);
    EXPECT_TRUE(log.contains("assert lf->uri!=NULLfailed", UA_LOG_ERROR));
    ua_friend_destroy(nobody);

    // Plants a leftover section just past the two friends added below. Its absence afterwards
    // shows that writing the list also clears the section after the last friend.
    config_set_string(h.core.config, "friend_2", "url", "sip:stale@127.0.0.1");
    UaFriend *alice = ua_friend_new_with_address("sip:Alice@Example.org");
    UaFriend *bob = ua_friend_new_with_address("<sip:bob@127.0.0.1>;tag=1");
    alice->subscribe = bob->subscribe = false; // nothing is sent
    bob->pol = UaSPDeny;
    ua_core_add_friend(&h.core, alice);
    ua_core_add_friend(&h.core, bob);
    EXPECT_EQ(alice->lc, &h.core);
    EXPECT_STREQ(config_get_string(h.core.config, "friend_0", "url", nullptr), "<sip:Alice@Example.org>");
    EXPECT_STREQ(config_get_string(h.core.config, "friend_1", "url", nullptr), "<sip:bob@127.0.0.1>");
    EXPECT_STREQ(config_get_string(h.core.config, "friend_1", "pol", nullptr), "deny");
    // The fallback 7 is neither 0 nor 1, so reading 0 proves the key was really written.
    EXPECT_EQ(config_get_int(h.core.config, "friend_1", "subscribe", 7), 0);
    EXPECT_FALSE(config_has_section(h.core.config, "friend_2"));

    // The back pointer set by the first add stops this one. Clearing it by hand lets the next add
    // get as far as the check for a friend already in the list.
    ua_core_add_friend(&h.core, alice);
    EXPECT_TRUE(log.contains("assert lf->lc==NULLfailed", UA_LOG_ERROR));
    alice->lc = nullptr;
    ua_core_add_friend(&h.core, alice);
    EXPECT_TRUE(log.contains("Friend <sip:Alice@Example.org> already in list, ignored.", UA_LOG_WARNING));
    // Restores the back pointer cleared above, since alice is still in the core's list.
    alice->lc = &h.core;
    EXPECT_EQ(ms_list_size(h.core.friends), 2);

    EXPECT_EQ(ua_find_friend(&h.core, "sip:alice@EXAMPLE.ORG"), alice);
    EXPECT_EQ(ua_find_friend(&h.core, "sip:alice@other.org"), nullptr);

    // Changing a listed friend rewrites its section without an explicit write call here.
    ua_friend_set_ref_key(bob, "key-7");
    EXPECT_STREQ(config_get_string(h.core.config, "friend_1", "refkey", nullptr), "key-7");

    // While the core starts up nothing is written.
    h.core.state = UA_GLOBAL_STARTUP;
    // The section is removed first, so that it would reappear if the write were not skipped.
    config_clean_section(h.core.config, "friend_0");
    ua_core_write_friends_config(&h.core);
    EXPECT_FALSE(config_has_section(h.core.config, "friend_0"));
    h.core.state = UA_GLOBAL_ON;

    ua_friend_done(nullptr);
    EXPECT_TRUE(log.contains("assert fr!=NULLfailed", UA_LOG_ERROR));
}

TEST(CoreFriends, ConfiguredFriendsAreReadAtStartUp)
{
    CoreHarness h;
    config_set_string(h.core.config, "friend_0", "url", "sip:carol@127.0.0.1");
    config_set_string(h.core.config, "friend_0", "pol", "wait");
    config_set_string(h.core.config, "friend_1", "pol", "accept"); // no url: the list ends here
    config_set_string(h.core.config, "friend_2", "url", "sip:dave@127.0.0.1");
    // Called directly because the harness has already started the core, before these entries
    // existed.
    friends_config_read(&h.core);
    ASSERT_EQ(ms_list_size(h.core.friends), 1);
    auto *carol = static_cast<UaFriend *>(h.core.friends->data);
    EXPECT_EQ(carol->pol, UaSPWait);
    // The section has no subscribe key, so this checks the default.
    EXPECT_FALSE(carol->subscribe);
    EXPECT_EQ(carol->outsub, nullptr);
}

TEST(CoreFriends, EventsForNobodyChangeNothing)
{
    CoreHarness h;
    LogCapture log;
    SalOp *op = sal_op_new(h.core.sal);
    sal_op_set_from(op, "<sip:ghost@127.0.0.1>");
    ua_notify_recv(&h.core, op, SalSubscribeActive, SalPresenceAway);
    EXPECT_TRUE(log.contains("But this person is not part of our friend list, so we don't care."));
    // The harness fills this list from its presence callback, so empty means the callback never
    // ran.
    EXPECT_TRUE(h.presence_notices.empty());
    ua_subscription_closed(&h.core, op); // releases the op
    EXPECT_TRUE(log.contains("Receiving unsuscribe for unknown in-subscribtion from <sip:ghost@127.0.0.1>",
                             UA_LOG_WARNING));

    UaFriend *fr = ua_friend_new();
    ua_friend_apply(fr, &h.core);
    EXPECT_TRUE(log.contains("No sip url defined.", UA_LOG_WARNING));
    // The friend was not attached to the core, so the test still has to destroy it.
    EXPECT_EQ(fr->lc, nullptr);
    ua_friend_destroy(fr);

    ua_core_notify_all_friends(&h.core, UaStatusOnThePhone);
    EXPECT_TRUE(log.contains("Notifying all friends that we are in status 5"));
}

} // namespace

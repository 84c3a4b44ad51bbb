// Friends: policies, status mappings, configuration sections and the list lookups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "log_capture.h"
#include "ua_friend.h"

namespace {

// Each direction falls back to wait on input it doesn't know, here the value 7 and the text
// "bogus". Since wait is also a proper result, the warning in the log is what tells the fallback
// from a real match.
TEST(Friend, PolicyTexts)
{
    LogCapture log;
    EXPECT_STREQ(ua_subscribe_policy_to_string(UaSPWait), "wait");
    EXPECT_STREQ(ua_subscribe_policy_to_string(UaSPDeny), "deny");
    EXPECT_STREQ(ua_subscribe_policy_to_string(UaSPAccept), "accept");
    EXPECT_STREQ(ua_subscribe_policy_to_string(static_cast<UaSubscribePolicy>(7)), "wait");
    EXPECT_TRUE(log.contains("Invalid policy enum value.", UA_LOG_WARNING));
    EXPECT_EQ(ua_subscribe_policy_from_string("accept"), UaSPAccept);
    EXPECT_EQ(ua_subscribe_policy_from_string("deny"), UaSPDeny);
    EXPECT_EQ(ua_subscribe_policy_from_string("wait"), UaSPWait);
    EXPECT_EQ(ua_subscribe_policy_from_string("bogus"), UaSPWait);
    EXPECT_TRUE(log.contains("Unrecognized subscribe policy: bogus", UA_LOG_WARNING));
}

TEST(Friend, StatusMappings)
{
    // Each row is input, then expected result. The values from 0 to 9 tried here come back
    // unchanged; 10, -1 and 42 lie outside the range and give 0.
    const int to_presence[][2] = {{0, 0}, {1, 1}, {5, 5}, {9, 9}, {10, 0}, {-1, 0}, {42, 0}};
    for (const auto &row : to_presence)
        EXPECT_EQ(ua_online_status_to_presence(row[0]), row[1]) << row[0];
    // Not an exact inverse of the mapping above: 9 folds into 8, so online status 9 becomes
    // presence 9 and returns as 8. Values outside the range give 0 again.
    const int to_online[][2] = {{0, 0}, {1, 1}, {7, 7}, {8, 8}, {9, 8}, {10, 0}, {-3, 0}};
    for (const auto &row : to_online)
        EXPECT_EQ(ua_presence_to_online_status(row[0]), row[1]) << row[0];
}

TEST(Friend, NewWithAddressDropsParameters)
{
    LogCapture log;
    EXPECT_EQ(ua_friend_new_with_address(nullptr), nullptr);
    EXPECT_TRUE(log.contains("Cannot create friend for address [null]", UA_LOG_ERROR));
    EXPECT_EQ(ua_friend_new_with_address("not an address"), nullptr);
    EXPECT_TRUE(log.contains("Cannot create friend for address [not an address]", UA_LOG_ERROR));

    // Brings a display name, a URI parameter and a tag, none of which may show in the URI printed
    // below.
    UaFriend *fr = ua_friend_new_with_address("\"Bob\" <sip:bob@example.org;transport=udp>;tag=77");
    ASSERT_NE(fr, nullptr);
    // A friend made from an address starts with accept and subscribing on, whereas one read from a
    // section that lacks these keys gets wait and no subscription.
    EXPECT_EQ(fr->pol, UaSPAccept);
    EXPECT_EQ(fr->status, UaStatusOffline);
    EXPECT_TRUE(fr->subscribe);
    char *text = ua_address_as_string_uri_only(fr->uri);
    EXPECT_STREQ(text, "sip:bob@example.org");
    // The printed text belongs to the caller, who releases it with free().
    free(text);
    ua_friend_destroy(fr);
}

TEST(Friend, ConfigurationSections)
{
    ConfigStore *config = config_new(nullptr);
    config_set_string(config, "friend_0", "pol", "accept"); // no url
    // A section without a url and a section that doesn't exist both give no friend.
    EXPECT_EQ(ua_friend_new_from_config_store(config, 0), nullptr);
    EXPECT_EQ(ua_friend_new_from_config_store(config, 3), nullptr);

    config_set_string(config, "friend_1", "url", "sip:carol@example.org");
    UaFriend *fr = ua_friend_new_from_config_store(config, 1);
    ASSERT_NE(fr, nullptr);
    EXPECT_EQ(fr->pol, UaSPWait); // absent "pol"
    EXPECT_FALSE(fr->subscribe);  // absent "subscribe"
    EXPECT_EQ(fr->refkey, nullptr);

    LogCapture log;
    // An unknown policy text doesn't reject the friend: it is read as wait, with a log entry, and
    // the other keys still count.
    config_set_string(config, "friend_1", "pol", "sometimes");
    config_set_int(config, "friend_1", "subscribe", 1);
    config_set_string(config, "friend_1", "refkey", "k1");
    UaFriend *again = ua_friend_new_from_config_store(config, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->pol, UaSPWait);
    EXPECT_TRUE(log.contains("Unrecognized subscribe policy: sometimes"));
    EXPECT_TRUE(again->subscribe);
    EXPECT_STREQ(again->refkey, "k1");

    ConfigStore *out = config_new(nullptr);
    // Set to something other than the wait it was read with, so the text written below must come
    // from the friend itself.
    fr->pol = UaSPDeny;
    ua_friend_write_to_config_store(out, fr, 0);
    EXPECT_STREQ(config_get_string(out, "friend_0", "url", ""), "<sip:carol@example.org>");
    EXPECT_STREQ(config_get_string(out, "friend_0", "pol", ""), "deny");
    // The default of -1 shows that a 0 was really written and that the key isn't just absent.
    EXPECT_EQ(config_get_int(out, "friend_0", "subscribe", -1), 0);
    // A null refkey leaves no item behind, so the lookup returns its null default.
    EXPECT_EQ(config_get_string(out, "friend_0", "refkey", nullptr), nullptr);
    ua_friend_write_to_config_store(out, again, 1);
    EXPECT_STREQ(config_get_string(out, "friend_1", "refkey", ""), "k1");
    // Writing a null friend removes the section at that index, which is how a stored friend is
    // deleted.
    ua_friend_write_to_config_store(out, nullptr, 0);
    EXPECT_FALSE(config_has_section(out, "friend_0"));

    ua_friend_destroy(fr);
    ua_friend_destroy(again);
    config_destroy(out);
    config_destroy(config);
}

TEST(Friend, ListLookups)
{
    UaFriend *a = ua_friend_new_with_address("sip:Alice@Example.org");
    UaFriend *b = ua_friend_new_with_address("sip:example.net");
    MsList *list = ms_list_append(nullptr, a);
    list = ms_list_append(list, b);
    SalOp *in = reinterpret_cast<SalOp *>(&list), *out = reinterpret_cast<SalOp *>(&a);
    b->insub = in;
    a->outsub = out;

    // User and host both match whatever their case, and the next lookup shows that angle brackets
    // don't matter either.
    EXPECT_EQ(ua_friend_list_find_by_text(list, "sip:alice@EXAMPLE.ORG"), a);
    EXPECT_EQ(ua_friend_list_find_by_text(list, "<sip:EXAMPLE.net>"), b);
    // The host is that of `b`, but `b` has no user part, so an equal host alone isn't a match.
    EXPECT_EQ(ua_friend_list_find_by_text(list, "sip:bob@example.net"), nullptr);
    EXPECT_EQ(ua_friend_list_find_by_text(list, "garbage"), nullptr);
    EXPECT_EQ(ua_friend_list_find_by_insub(list, in), b);
    EXPECT_EQ(ua_friend_list_find_by_outsub(list, out), a);
    // `in` is set only as the insub of `b`; a search by outsub must not find it there.
    EXPECT_EQ(ua_friend_list_find_by_outsub(list, in), nullptr);
    // A null op finds nobody, even though this test never gave `a` an insub.
    EXPECT_EQ(ua_friend_list_find_by_insub(list, nullptr), nullptr);
    UaAddress *addr = ua_address_new("\"x\" <sip:Alice@Example.org>");
    EXPECT_EQ(ua_friend_list_find_by_address(list, addr), a);
    ua_address_destroy(addr);

    // Cleared before the friends are destroyed, so that the destroy calls never meet the made-up
    // pointers.
    b->insub = nullptr; // not real ops
    a->outsub = nullptr;
    ua_friend_destroy(a);
    ua_friend_destroy(b);
    // The list only points at the friends: they are destroyed one by one above, and this releases
    // the list itself.
    ms_list_free(list);
}

} // namespace

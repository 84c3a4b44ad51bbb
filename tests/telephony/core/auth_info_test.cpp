/*
 * Checks the login records of the user agent: how they are stored and cloned, how a list of them
 * is searched by realm and user, how adding replaces an entry, and what reaches the configuration.
 * The list tests share a fixture whose list starts empty and is freed after each test, so records
 * appended to it are not destroyed by the test itself. A last test covers the magic number by
 * which a call record is recognised.
 */
#include <gtest/gtest.h>

#include <string>

#include "telephony/core/log_capture.h"
#include "ua_auth_info.h"
#include "ua_magic.h"

namespace {

class AuthInfoList : public testing::Test
{
  protected:
    void TearDown() override { list_ = ua_auth_info_list_free(list_); }
    // Appends a record without userid and ha1, and returns it by reading the last place of the
    // list, index size - 1. The list keeps ownership: the pointer is for comparing and must not be
    // destroyed by the test.
    UaAuthInfo *add(const char *user, const char *realm, const char *passwd = "pw")
    {
        list_ = ms_list_append(list_, ua_auth_info_new(user, nullptr, passwd, nullptr, realm));
        return static_cast<UaAuthInfo *>(ms_list_nth_data(list_, ms_list_size(list_) - 1));
    }
    // Null is the empty list. Appending may change the head, so each call's result is stored back
    // here for TearDown.
    MsList *list_ = nullptr;
};

} // namespace

TEST(UaAuthInfo, EmptyTextsAreStoredAsNull)
{
    UaAuthInfo *info = ua_auth_info_new("100", "", "secret", "", "\"1.2.3.4\"");
    EXPECT_STREQ(info->username, "100");
    EXPECT_EQ(info->userid, nullptr);
    EXPECT_EQ(info->ha1, nullptr);
    EXPECT_EQ(info->usecount, 0);
    EXPECT_EQ(info->works, 0);
    // Raised from 0 so that the clone shows whether it carries the count over or starts afresh.
    info->usecount = 3;
    UaAuthInfo *copy = ua_auth_info_clone(info);
    EXPECT_STREQ(copy->passwd, "secret");
    EXPECT_NE(copy->passwd, info->passwd);
    EXPECT_EQ(copy->usecount, 3);
    // The setter follows the same rule as the constructor: an empty text is stored as null.
    ua_auth_info_set_passwd(copy, "");
    EXPECT_EQ(copy->passwd, nullptr);
    ua_auth_info_destroy(copy);
    ua_auth_info_destroy(info);
}

TEST(UaAuthInfo, RealmComparison)
{
    // Quotes around a realm do not count, on either side, and a missing closing quote is
    // tolerated. Case does count, and null equals only null.
    const struct
    {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"\"1.2.3.4\"", "1.2.3.4", true},
        {"1.2.3.4", "\"1.2.3.4\"", true},
        {"\"1.2.3.4\"", "\"1.2.3.4\"", true},
        {nullptr, nullptr, true},
        {nullptr, "x", false},
        {"x", nullptr, false},
        {"\"a\"b", "a", true}, // the quoted part ends at the next double quote
        {"a", "b", false},
        {"\"a", "a", true},
        {"A", "a", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ua_auth_info_realm_equal(c.a, c.b) != 0, c.equal)
            << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
    }
    // at most 127 characters count once quotes are involved
    const std::string long_a = "\"" + std::string(127, 'r') + "X\"";
    // Without its quotes the first realm has 128 characters, like this one. They differ only in
    // the last, X against Y, which is past the limit, so they compare as equal.
    const std::string long_b = std::string(127, 'r') + "Y";
    EXPECT_TRUE(ua_auth_info_realm_equal(long_a.c_str(), long_b.c_str()));
}

TEST_F(AuthInfoList, FindWithRealmPrefersTheLastRealmMatchThenTheLastWithoutRealm)
{
    UaAuthInfo *no_realm_1 = add("100", nullptr);
    UaAuthInfo *no_realm_2 = add("100", nullptr);
    // No record has this realm yet, so the search falls back to those without a realm and takes
    // the later of the two.
    EXPECT_EQ(ua_auth_info_list_find(list_, "1.2.3.4", "100"), no_realm_2);
    UaAuthInfo *r1 = add("100", "\"1.2.3.4\"");
    UaAuthInfo *r2 = add("100", "1.2.3.4");
    add("200", "1.2.3.4");
    // The right user under a different realm, placed last: it must neither win over a realm match
    // nor serve as the fallback, as the search for "elsewhere" shows.
    add("100", "other");
    EXPECT_EQ(ua_auth_info_list_find(list_, "1.2.3.4", "100"), r2);
    EXPECT_EQ(ua_auth_info_list_find(list_, "\"1.2.3.4\"", "100"), r2);
    EXPECT_EQ(ua_auth_info_list_find(list_, "elsewhere", "100"), no_realm_2);
    EXPECT_EQ(ua_auth_info_list_find(list_, "1.2.3.4", "300"), nullptr);
    (void)no_realm_1;
    (void)r1;
}

TEST_F(AuthInfoList, FindWithoutRealmNeedsAUniqueUser)
{
    LogCapture log;
    UaAuthInfo *only = add("100", "r");
    add("200", nullptr);
    add("200", nullptr);
    EXPECT_EQ(ua_auth_info_list_find(list_, nullptr, "100"), only);
    // Two records fit and no realm decides between them, so the search gives null with a warning
    // rather than picking one.
    EXPECT_EQ(ua_auth_info_list_find(list_, nullptr, "200"), nullptr);
    EXPECT_TRUE(log.contains("There are several auth info for username '200'", UA_LOG_WARNING));
    EXPECT_EQ(ua_auth_info_list_find(list_, nullptr, "300"), nullptr);
    // a null user name matches only infos without user name
    EXPECT_EQ(ua_auth_info_list_find(list_, nullptr, nullptr), nullptr);
    UaAuthInfo *anonymous = add(nullptr, nullptr);
    EXPECT_EQ(ua_auth_info_list_find(list_, nullptr, nullptr), anonymous);
}

TEST_F(AuthInfoList, AddReplacesTheSameRealmAndUser)
{
    UaAuthInfo *info = ua_auth_info_new("100", "100@1.2.3.4", "old", nullptr, "\"1.2.3.4\"");
    // The list stores a copy; info stays with the test, which changes it, adds it again and
    // destroys it below.
    list_ = ua_auth_info_list_add(list_, info);
    add("200", "\"1.2.3.4\"");
    ua_auth_info_set_passwd(info, "new");
    list_ = ua_auth_info_list_add(list_, info);
    ua_auth_info_destroy(info);
    // The second add removes the old entry and appends the new one: 100, 200 becomes 200, 100, so
    // the replacement is at index 1. It is read after info was destroyed, which works only because
    // the list has its own copy.
    ASSERT_EQ(ms_list_size(list_), 2);
    auto *replaced = static_cast<UaAuthInfo *>(ms_list_nth_data(list_, 1));
    EXPECT_STREQ(replaced->username, "100");
    EXPECT_STREQ(replaced->passwd, "new");
    EXPECT_EQ(ua_auth_info_list_find(list_, "1.2.3.4", "100"), replaced);

    SalAuthInfo *sal = ua_auth_info_to_sal(replaced);
    EXPECT_STREQ(sal->username, "100");
    EXPECT_STREQ(sal->userid, "100@1.2.3.4");
    EXPECT_STREQ(sal->password, "new");
    // The realm is handed on with its quotes, although comparisons ignore them.
    EXPECT_STREQ(sal->realm, "\"1.2.3.4\"");
    sal_auth_info_delete(sal);
}

TEST_F(AuthInfoList, ConfigSectionsNeverHoldThePassword)
{
    ConfigStore *store = config_new(nullptr);
    list_ = ms_list_append(list_, ua_auth_info_new("100", "100@h", "secret", "abcdef", "\"h\""));
    list_ = ms_list_append(list_, ua_auth_info_new("200", nullptr, "secret2", nullptr, nullptr));
    // Leftovers of an earlier, longer list: the two records fill sections 0 and 1, so section 2
    // must disappear, and the old password in section 0 must be removed too.
    config_set_string(store, "auth_info_2", "username", "stale");
    config_set_string(store, "auth_info_0", "passwd", "stale");
    ua_auth_info_write_all(store, list_);

    EXPECT_STREQ(config_get_string(store, "auth_info_0", "username", nullptr), "100");
    EXPECT_STREQ(config_get_string(store, "auth_info_0", "userid", nullptr), "100@h");
    EXPECT_STREQ(config_get_string(store, "auth_info_0", "ha1", nullptr), "abcdef");
    EXPECT_STREQ(config_get_string(store, "auth_info_0", "realm", nullptr), "\"h\"");
    // The default passed is null, so null here means that the key is absent.
    EXPECT_EQ(config_get_string(store, "auth_info_0", "passwd", nullptr), nullptr);
    EXPECT_EQ(config_get_string(store, "auth_info_1", "passwd", nullptr), nullptr);
    EXPECT_EQ(config_get_string(store, "auth_info_1", "realm", nullptr), nullptr);
    EXPECT_FALSE(config_has_section(store, "auth_info_2"));

    UaAuthInfo *read = ua_auth_info_read_config(store, 0);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->username, "100");
    EXPECT_STREQ(read->realm, "\"h\"");
    EXPECT_EQ(read->passwd, nullptr);
    ua_auth_info_destroy(read);
    // Reading a section that does not exist gives null, not an empty record.
    EXPECT_EQ(ua_auth_info_read_config(store, 2), nullptr);

    // a section written by hand may carry a password, and it is read
    config_set_string(store, "auth_info_5", "passwd", "p");
    // Section 5 is read directly by its number, although 2 to 4 do not exist. Its missing user
    // name comes back as null.
    read = ua_auth_info_read_config(store, 5);
    EXPECT_STREQ(read->passwd, "p");
    EXPECT_EQ(read->username, nullptr);
    ua_auth_info_destroy(read);
    config_destroy(store);
}

TEST(UaMagic, OnlyARecordStartingWithTheCallMagicIsACall)
{
    // The two records differ only in their first int, so nothing else can decide the result. A
    // match returns the very pointer passed in.
    struct
    {
        int magic;
        int other;
    } call = {UA_CALL_MAGIC, 0}, account = {UA_PROXY_CONFIG_MAGIC, 0};
    EXPECT_EQ(is_a_ua_call(&call), &call);
    EXPECT_EQ(is_a_ua_call(&account), nullptr);
    EXPECT_EQ(is_a_ua_call(nullptr), nullptr);
    EXPECT_EQ(UA_CALL_MAGIC, 13123);
}

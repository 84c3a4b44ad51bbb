/*
 * Pins down how a session record starts, which field serves as its login name, what a reset clears
 * and where the version strings come from. The tests build a CSessionInfo of their own and so see
 * nothing left by another, except the last, which fills the process-wide g_session and compares it
 * with the build settings and the process id.
 */
#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

#include "data/gbk_text.h"
#include "data/session_info.h"
#include "data/version_info.h"

TEST(SessionInfo, StartsEmpty)
{
    CSessionInfo s;
    EXPECT_EQ(s.emailActive, 0);
    EXPECT_EQ(s.loginState, 0);
    EXPECT_TRUE(s.uid.empty() && s.cltver.empty() && s.messages[2].category.empty());
}

TEST(SessionInfo, LoginNameFollowsTheAccountType)
{
    CSessionInfo s;
    s.uid = "12345";
    s.mobile = "13800000000";
    s.email = "a@b.cn";
    // The type is matched exactly: an empty type or "UID" gives an empty name and does not fall
    // back to the uid.
    const std::pair<const char *, const char *> cases[] = {
        {"mobile", "13800000000"}, {"uid", "12345"}, {"email", "a@b.cn"}, {"", ""}, {"UID", ""}};
    for (auto [type, name] : cases) {
        s.accountType = type;
        EXPECT_EQ(s.GetLoginName(), name) << type;
    }
}

TEST(SessionInfo, ResetClearsTheAccountAndKeepsIdentityAndPendingValues)
{
    CSessionInfo s;
    for (int i = 0; i < 3; ++i)
        s.messages[i] = {"content", "title", "http://x/", std::to_string(i), 10, 20, 30, 40};
    s.loginState = 2;
    s.level = s.rechargeJump = 1;
    s.updateKind = 2;
    for (std::string *t : {&s.uid, &s.password, &s.accountType, &s.mobile, &s.email, &s.balance,
                           &s.basicBalance, &s.giftBalance, &s.workKey, &s.sessionKey, &s.upgradeDesc,
                           &s.downloadUrl, &s.latestVersion, &s.lastBackup, &s.lastRenew})
        *t = "filled";
    for (std::string *t : {&s.cltid, &s.cltver, &s.companyName, &s.productName, &s.invitedBy, &s.newPassword,
                           &s.bindEmail, &s.bindMobile, &s.verifyCode})
        *t = "kept";
    s.contactNum = 5;
    s.showNumber = 1;

    s.ResetSession();

    // Of a message the reset clears the category and leaves the rest, so an empty category does
    // not mean that the content is empty too.
    for (const SystemMessage &m : s.messages) {
        EXPECT_EQ(m.category, "");
        EXPECT_EQ(m.content, "content");
        EXPECT_EQ(m.url, "http://x/");
        EXPECT_EQ(m.delay, 40);
    }
    EXPECT_EQ(s.loginState + s.level + s.rechargeJump + s.updateKind + s.contactNum + s.showNumber, 0);
    // A reset record is not the same as a new one: emailActive starts at 0 but is 1 after the
    // reset.
    EXPECT_EQ(s.emailActive, 1);
    for (const std::string *t : {&s.uid, &s.password, &s.accountType, &s.mobile, &s.email, &s.balance,
                                 &s.basicBalance, &s.giftBalance, &s.workKey, &s.sessionKey, &s.upgradeDesc,
                                 &s.downloadUrl, &s.latestVersion, &s.lastBackup, &s.lastRenew})
        EXPECT_EQ(*t, "");
    for (const std::string *t : {&s.cltid, &s.cltver, &s.companyName, &s.productName, &s.invitedBy,
                                 &s.newPassword, &s.bindEmail, &s.bindMobile, &s.verifyCode})
        EXPECT_EQ(*t, "kept");
}

TEST(SessionInfo, VersionInfoComesFromTheBuildSettings)
{
    g_session.ReadVersionInfo();
    EXPECT_EQ(g_session.cltver, PL_PRODUCT_VERSION);
    EXPECT_EQ(g_session.productName, Utf8ToGbk(PL_PRODUCT_NAME));
    EXPECT_EQ(g_session.companyName, Utf8ToGbk(PL_COMPANY_NAME));
    EXPECT_EQ(g_session.invitedBy, PL_INVITER_CODE);
    // The client id is the network card's address, or "UnKnown" where none was found, followed by
    // the process id; two runs on one machine therefore normally differ.
    std::regex id("(UnKnown|[0-9A-F]{2}(-[0-9A-F]{2}){5})-" + std::to_string(getpid()));
    EXPECT_TRUE(std::regex_match(g_session.cltid, id)) << g_session.cltid;
    EXPECT_EQ(GetVersionString("LegalCopyright"), "");
}

/*
 * Builds web addresses from a copy of the session's account data. ReadAccount takes the copy under
 * the session lock, and the address is put together after the lock is released. Session texts pass
 * through Value on their way into a query, while page names and fixed parts go in as they are.
 */
#include "service/web_url.h"

#include <cstdlib>

#include "build_settings.h"
#include "data/gbk_text.h"
#include "data/session_info.h"
#include "data/version_info.h"
#include "service/service_endpoints.h"
#include "service/url_encode.h"

namespace {

// The session's texts are GBK; the web host reads UTF-8.
std::string Value(const std::string &gbk)
{
    // Converted first, since escaping works on bytes: a character held as D6 D0 in GBK becomes E4
    // B8 AD and then "%E4%B8%AD".
    return QueryEncode(GbkToUtf8(gbk));
}

struct AccountData
{
    int loginState = kLoggedOut;
    std::string uid, account, accountType, sessionKey, cltver;
};

AccountData ReadAccount()
{
    AccountData a;
    // Held for all the reads, so that the uid, account and session key belong to the same log-in.
    auto lk = g_session.Lock();
    a.loginState = g_session.loginState;
    a.uid = g_session.uid;
    a.account = g_session.GetLoginName();
    a.accountType = g_session.accountType;
    a.sessionKey = g_session.sessionKey;
    a.cltver = g_session.cltver;
    return a;
}

} // namespace

std::string MakeWebUrl(const std::string &page)
{
    const AccountData a = ReadAccount();
    std::string r = std::to_string(std::rand());
    if (a.loginState == kLoggedIn) {
        // page is not encoded here, so it must already be fit to stand as a query value.
        return WebBase() + "/quickLogin.act?uid=" + Value(a.uid) + "&account=" + Value(a.account) +
               "&accountType=" + Value(a.accountType) + "&sessionKey=" + Value(a.sessionKey) +
               "&quickLink=" + page + "&brandid=" + PL_BRAND_ID + "&pform=pc&cversion=" + Value(a.cltver) +
               "&rand=" + r + "&psystem=window";
    }
    return WebBase() + "/" + page + "?pform=pc&cversion=" + Value(a.cltver) + "&rand=" + r +
           "&psystem=window";
}

std::string AddAccountTail(const std::string &messageUrl)
{
    const AccountData a = ReadAccount();
    // Only the character set of the message's address is changed. The tail starts with "&", so it
    // continues a query that the address already has.
    return GbkToUtf8(messageUrl) + "&account=" + Value(a.account) + "&accountType=" + Value(a.accountType) +
           "&cversion=" + Value(a.cltver) + "&sessionkey=" + Value(a.sessionKey) +
           "&rand=" + std::to_string(std::rand());
}

std::string RechargePageUrl()
{
    const AccountData a = ReadAccount();
    // The log-in state is not looked at; the caller sees to it that an account is logged in.
    return WebBase() + "/userAccountInfo.act?uid=" + Value(a.uid) + "&account=" + Value(a.account) +
           "&accountType=" + Value(a.accountType) + "&sessionKey=" + Value(a.sessionKey) +
           "&brandid=" + PL_BRAND_ID + "&pform=pc&cversion=" + Value(a.cltver) +
           "&rand=" + std::to_string(std::rand()) + "&psystem=window&src=60";
}

std::string RegisterPageUrl()
{
    return WebBase() + "/registerForMobileForClient.act?invitedby=" + Value(GetInviterId()) +
           "&invitedflag=1&location=local";
}

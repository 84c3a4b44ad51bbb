#include "service/web_url.h"

#include <cstdlib>

#include "build_settings.h"
#include "data/session_info.h"
#include "service/service_endpoints.h"
#include "service/url_encode.h"

std::string MakeWebUrl(const std::string &page)
{
    std::string uid, account, accountType, sessionKey, cltver;
    int loginState = 0;
    {
        auto lk = g_session.Lock();
        loginState = g_session.loginState;
        uid = g_session.uid;
        account = g_session.GetLoginName();
        accountType = g_session.accountType;
        sessionKey = g_session.sessionKey;
        cltver = g_session.cltver;
    }
    std::string r = std::to_string(std::rand());
    if (loginState == 2) {
        return WebBase() + "/quickLogin.act?uid=" + QueryEncode(uid) + "&account=" + QueryEncode(account) +
               "&accountType=" + QueryEncode(accountType) + "&sessionKey=" + QueryEncode(sessionKey) +
               "&quickLink=" + page + "&brandid=" + PL_BRAND_ID +
               "&pform=pc&cversion=" + QueryEncode(cltver) + "&rand=" + r + "&psystem=window";
    }
    return WebBase() + "/" + page + "?pform=pc&cversion=" + QueryEncode(cltver) + "&rand=" + r +
           "&psystem=window";
}

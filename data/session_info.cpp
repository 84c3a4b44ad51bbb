/*
 * Fills the process-wide session record with the client's identity, empties its account part and
 * picks the log-in name, each under the record's recursive lock, so a caller that already holds
 * that lock can call in without a deadlock.
 */
#include "data/session_info.h"

#include "data/shared_routines.h"
#include "data/version_info.h"

CSessionInfo g_session;

void CSessionInfo::ReadVersionInfo()
{
    auto lk = Lock();
    cltver = GetVersionString("ProductVersion");
    companyName = GetVersionString("CompanyName");
    productName = GetVersionString("ProductName");
    cltid = MakeClientId();
    invitedBy = GetInviterId();
}

void CSessionInfo::ResetSession()
{
    auto lk = Lock();
    // Clearing the category is enough to free a slot; its other texts and sizes stay until they
    // are overwritten.
    for (SystemMessage &m : messages)
        m.category.clear();
    loginState = kLoggedOut;
    level = 0;
    rechargeJump = 0;
    updateKind = 0;
    for (std::string *s :
         {&uid, &password, &accountType, &mobile, &email, &balance, &basicBalance, &giftBalance, &workKey,
          &sessionKey, &upgradeDesc, &downloadUrl, &latestVersion, &lastBackup, &lastRenew})
        s->clear();
    contactNum = 0;
    showNumber = 0;
    emailActive = 1;
}

std::string CSessionInfo::GetLoginName() const
{
    auto lk = Lock();
    if (accountType == "uid")
        return uid;
    if (accountType == "mobile")
        return mobile;
    if (accountType == "email")
        return email;
    return {};
}

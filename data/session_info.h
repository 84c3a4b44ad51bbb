// The one process-wide record of who is logged in and what the service said about that account.
// Texts are GBK. Service workers and the user-interface thread share it under its lock (see Lock);
// the identity fields set by ReadVersionInfo never change afterwards and are read without it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

struct SystemMessage
{
    std::string content;
    std::string title;
    std::string url;
    std::string category; // "0", "1" or "2" once filled; a slot is filled while this is not empty
    int32_t height = 0;   // pixels
    int32_t width = 0;    // pixels
    int32_t distime = 0;  // seconds the message stays shown
    int32_t delay = 0;    // seconds before it is shown
};

// The values of CSessionInfo::loginState.
enum : int32_t
{
    kLoggedOut = 0,
    kLoggingIn = 1,
    kLoggedIn = 2,
};

class CSessionInfo
{
  public:
    // Slot 0: category "1" (message bubble); slot 1: category "0" (promotion strip of the call pane);
    // slot 2: category "2" (promotion page of the main pane).
    SystemMessage messages[3];
    int32_t loginState = kLoggedOut;
    int32_t level = 0;
    int32_t rechargeJump = 0;
    int32_t updateKind = 0; // 0 none, 1 optional, 2 forced
    std::string uid;
    std::string password;    // in clear in memory only
    std::string accountType; // "uid", "mobile" or "email"
    std::string mobile;
    std::string email;
    std::string balance;
    std::string basicBalance;
    std::string giftBalance;
    std::string workKey;
    std::string sessionKey;
    std::string upgradeDesc;
    std::string downloadUrl;
    std::string latestVersion;
    std::string lastBackup;
    std::string lastRenew;
    std::string cltid;
    std::string cltver;
    std::string companyName;
    std::string productName;
    std::string invitedBy;
    int32_t contactNum = 0;
    int32_t showNumber = 0;
    int32_t emailActive = 0;
    std::string newPassword;
    std::string bindEmail;
    std::string bindMobile;
    std::string verifyCode;

    // The record's lock, recursive like the critical section it stands for: take it while copying fields
    // a running request may write, and while writing the account and the pending values.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock() const
    {
        return std::unique_lock<std::recursive_mutex>(m_lock);
    }

    // Sets cltver, companyName, productName, cltid and invitedBy, in this order. Called once at start.
    void ReadVersionInfo();
    // Log-out or cancelled log-in: clears the account and what the service said (under the lock).
    void ResetSession();
    // uid, mobile or email according to accountType; empty for any other type (under the lock).
    std::string GetLoginName() const;

  private:
    mutable std::recursive_mutex m_lock;
};

extern CSessionInfo g_session;

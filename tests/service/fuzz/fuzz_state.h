// Puts the shared records the answer readers write (the session record, the server list, the contact
// store) back into one fixed state, so that every fuzz input starts from the same state and no input
// sees what an earlier one left.
#pragma once

#include "data/local_store.h"
#include "data/session_info.h"
#include "service/server_detector.h"

inline void ResetSharedRecords()
{
    {
        auto lk = g_session.Lock();
        g_session.ResetSession();
        for (SystemMessage &m : g_session.messages)
            m = SystemMessage{};
        g_session.emailActive = 0;
        g_session.newPassword.clear();
        g_session.bindEmail.clear();
        g_session.bindMobile.clear();
        g_session.verifyCode.clear();
    }
    g_detector.Clear();
    {
        ContactRecord service = ServiceContact(); // reads the session: not under the store's lock
        auto lk = g_localStore.Lock();
        g_localStore.contacts.assign(1, service);
        g_localStore.history.clear();
    }
}

// A logged-in mobile account with the texts the steps send (after ResetSharedRecords).
inline void SetStepSession()
{
    auto lk = g_session.Lock();
    g_session.accountType = "mobile";
    g_session.uid = "10001";
    g_session.mobile = "13800000000";
    g_session.password = "123456";
    g_session.newPassword = "654321";
    g_session.workKey = "C42BAA0B08E7B455";
    g_session.bindEmail = "a@b.cn";
    g_session.bindMobile = "13900000000";
    g_session.verifyCode = "1234";
}

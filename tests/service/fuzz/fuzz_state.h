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
        auto lk = g_localStore.Lock();
        g_localStore.contacts.assign(1, ServiceContact());
        g_localStore.history.clear();
    }
}

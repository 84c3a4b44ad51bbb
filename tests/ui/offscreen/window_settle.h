// Waiting for the window layer's posted messages: they are delivered in the order of posting, so a
// marker posted last has arrived once everything posted before it has been handled.
#pragma once

#include <QCoreApplication>

#include "platform/window/dialog.h"
#include "platform/window/qt_wait.h"

// Returns once every window message posted before the call has been handled, and the Qt events those
// handlers queued too.
inline bool SettleMessages()
{
    class Marker : public Dialog
    {
      public:
        int seen = 0;
        LRESULT OnMessage(UINT msg, WPARAM, LPARAM, const MessageData &) override
        {
            seen += msg == WM_USER + 998 ? 1 : 0;
            return 0;
        }
    };
    static Marker *marker = [] {
        auto *m = new Marker;
        m->CreateHandle();
        return m;
    }();
    const int before = marker->seen;
    PostMessage(marker->GetSafeHwnd(), WM_USER + 998);
    const bool arrived = WaitFor([&] { return marker->seen > before; });
    QCoreApplication::processEvents();
    return arrived;
}

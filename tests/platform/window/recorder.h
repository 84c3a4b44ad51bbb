// A dialog that records what reaches it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window/dialog.h"

struct Received
{
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::string text; // a std::string carried with the message, if any
};

// The records have no lock, so read them on the thread that handles the window's messages.
class RecordingDialog : public Dialog
{
  public:
    using Dialog::Dialog;

    std::vector<Received> received;
    std::vector<UINT> timers;
    // Grows in step with timers, so clear both together or their indexes no longer match.
    std::vector<std::chrono::steady_clock::time_point> timerTimes;
    std::vector<UINT> clicks;
    int oks = 0;
    int cancels = 0;
    bool endOnCancel = false;

    LRESULT OnMessage(UINT msg, WPARAM w, LPARAM l, const MessageData &data) override
    {
        // The pointer form of any_cast gives null when the data holds no std::string, and the
        // recorded text is then empty.
        const auto *s = std::any_cast<std::string>(&data);
        received.push_back({msg, w, l, s ? *s : std::string()});
        // Derived from the input so that a sender can tell its message was handled: 41 gives 42.
        return static_cast<LRESULT>(w + 1);
    }
    void OnTimer(UINT id) override
    {
        timers.push_back(id);
        timerTimes.push_back(std::chrono::steady_clock::now());
    }
    void OnLButtonDown(UINT flags, QPoint pt) override
    {
        clicks.push_back(flags);
        Dialog::OnLButtonDown(flags, pt);
    }
    // Does not call the base handler, so Enter is counted and the dialog stays open.
    void OnOK() override { ++oks; }
    void OnCancel() override
    {
        ++cancels;
        if (endOnCancel)
            EndDialog(IDCANCEL);
    }
};

// The log-in typed into the client's login pane as a person types it, by xdotool at the boxes' pixel
// positions in the main window: the account box (the combo at (70, 207) of the pane, the pane at (1, 28)
// of the window), then the password box (the edit at (70, 240)), each emptied first, then Enter. The keys
// of a box wait until its click has reached the program (XvfbSession::Settle).
#pragma once

#include <string>

#include "xvfb_session.h"

// Types the account and the password into their boxes, `delayMs` between the keys; Enter is not pressed.
inline void TypeLogInFields(const XvfbSession &x, const std::string &window, const std::string &account,
                            const std::string &password, int delayMs = 20)
{
    const std::string type = "xdotool type --delay " + std::to_string(delayMs) + " '";
    x.Run("xdotool mousemove --window " + window + " 140 247 click 1");
    x.Settle();
    x.Run("xdotool key --clearmodifiers ctrl+a");
    x.Run(type + account + "'");
    x.Run("xdotool mousemove --window " + window + " 140 280 click 1");
    x.Settle();
    x.Run("xdotool key --clearmodifiers ctrl+a");
    x.Run(type + password + "'");
}

// The whole log-in: both boxes, then Enter.
inline void TypeLogIn(const XvfbSession &x, const std::string &window, const std::string &account,
                      const std::string &password, int delayMs = 20)
{
    TypeLogInFields(x, window, account, password, delayMs);
    x.Run("xdotool key --clearmodifiers Return");
}

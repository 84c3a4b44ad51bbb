// The logged-in client program on an Xvfb display, driven as a person drives it: clicks on the call
// pane's dial pad by their pixel positions in the main window. The pad's keys are 79 x 40 from (22, 160)
// of the call pane, which sits at (0, 109) of the main pane, itself at (1, 28) of the window; the dial
// and hang-up keys are the row under the pad.
#pragma once

#include <cstring>
#include <string>

#include "xvfb_session.h"

class DesktopPad
{
  public:
    DesktopPad(const XvfbSession &x, std::string window) : m_x(x), m_window(std::move(window)) {}

    // A click at (x, y) of the main window.
    void Click(int x, int y) const
    {
        m_x.Run("xdotool mousemove --window " + m_window + " " + std::to_string(x) + " " + std::to_string(y) +
                " click 1");
    }
    // The keys of `digits` (0-9, * and #) one after the other.
    void Keys(const char *digits) const
    {
        static const char kLayout[] = "123456789*0#";
        for (const char *d = digits; *d; ++d) {
            const char *at = std::strchr(kLayout, *d);
            if (at == nullptr)
                continue;
            const int slot = static_cast<int>(at - kLayout);
            Click(62 + 79 * (slot % 3), 317 + 40 * (slot / 3));
        }
    }
    void Dial() const { Click(82, 477); }
    void Hangup() const { Click(201, 477); }

  private:
    const XvfbSession &m_x;
    std::string m_window;
};

// The left mouse button as the program's windows have received it, and as the X server holds it now.
//
// A move of a window may start only while the press that asks for it still holds the button: a move
// started after the release would follow the pointer with the button up until the next click. The press
// reaches a handler either from its own event or from a posted message (the click convention), and Qt
// hands events on in batches, so neither the handler nor QGuiApplication::mouseButtons() knows whether
// the release has come meanwhile; this record and the server's state do.
#pragma once

#include <cstdint>

class QWidget;

// The left presses that the windows received, numbered from 1 in order; a posted click carries the number
// of the press that made it (the message's data), so its handler can tell whether that press still holds.
struct ClickPress
{
    std::uint64_t serial = 0;
};

// Starts watching the presses and releases of the left button that reach the program's windows. Called on
// the user-interface thread once a QApplication exists; once is enough.
void WatchPresses();
// The number of the latest left press a window received; 0 before the first.
std::uint64_t LatestPress();
// True while press `serial` (0: the latest one) is the latest left press and no release has come after it.
bool PressHeld(std::uint64_t serial);

enum class ServerButton
{
    Down,
    Up,
    Unknown, // not on X11
};
// The left button as the X server holds it at this moment: newer than any event the program has read.
ServerButton LeftButtonAtServer(const QWidget *topLevel);

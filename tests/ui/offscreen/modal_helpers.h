// Driving modal dialogs in tests: an action runs once the dialog's own loop runs, and key presses go to
// the widget that has the focus, as a person's would.
#pragma once

#include <functional>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include "platform/window/dialog.h"

// Runs `act` from inside the modal loop of `dialog` and returns the dialog's result. When `act` does not
// end the dialog, the dialog is ended with -99 so that a test never hangs.
inline INT_PTR RunModal(Dialog &dialog, std::function<void()> act)
{
    QTimer::singleShot(0, &dialog, [&dialog, act] {
        act();
        QTimer::singleShot(200, &dialog, [&dialog] {
            if (dialog.IsModalRunning())
                dialog.EndDialog(-99);
        });
    });
    return dialog.DoModal();
}

inline void PressKey(QWidget *target, int key)
{
    QWidget *to = target->focusWidget() != nullptr ? target->focusWidget() : target;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(to, &release);
}

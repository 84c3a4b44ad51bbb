// The switches the web engine starts with: the background work a browser does on its own timers
// (network look-ups, component updates, network reliability reports) is left out; none of it shows in a
// page, and the views of an idle client then wake the engine less often. Switches the user gives in
// QTWEBENGINE_CHROMIUM_FLAGS stay, after ours, so that they win.
#pragma once

#include <QByteArray>

inline QByteArray EngineFlags(const QByteArray &given)
{
    QByteArray flags =
        "--disable-background-networking --disable-component-update --disable-domain-reliability";
    const QByteArray user = given.trimmed();
    if (!user.isEmpty())
        flags += ' ' + user;
    return flags;
}

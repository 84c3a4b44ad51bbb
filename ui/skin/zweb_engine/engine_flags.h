// The switches the web engine starts with.
//   - The process model: every page the client shows comes from the service's one web host, so all views
//     share one page (renderer) process, however many views are open: one process per site, and at most
//     one renderer process. A page crash still ends only that process, never the client (the engine is
//     not run in a single process).
//   - The background work a browser does on its own timers (network look-ups, component updates, network
//     reliability reports) is left out; none of it shows in a page, and the views of an idle client then
//     wake the engine less often.
// Switches the user gives in QTWEBENGINE_CHROMIUM_FLAGS stay, after ours, so that they win.
#pragma once

#include <QByteArray>

inline QByteArray EngineFlags(const QByteArray &given)
{
    QByteArray flags =
        "--process-per-site --renderer-process-limit=1"
        " --disable-background-networking --disable-component-update --disable-domain-reliability";
    const QByteArray user = given.trimmed();
    if (!user.isEmpty())
        flags += ' ' + user;
    return flags;
}

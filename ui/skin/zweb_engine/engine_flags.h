// The switches the web engine starts with.
//   - The process model: every page the client shows comes from the service's one web host, so all views
//     share one page (renderer) process, however many views are open: one process per site, and at most
//     one renderer process. A page crash still ends only that process, never the client (the engine is
//     not run in a single process).
//   - No zygote where the sandbox is off (root only, see web_sandbox.h): the engine's two zygotes exist
//     to start sandboxed page processes quickly; without the sandbox the one page process is started
//     on its own, and the two zygotes' memory (some 20 MB PSS together, kept for the whole run) is saved.
//     The engine refuses the switch with its sandbox on, so a normal user keeps the sandboxed zygote; the
//     unsandboxed one, which only forks processes that run without the sandbox (none of the client's:
//     pages are sandboxed, the engine's network and drawing run in the program), is left out
//     (`--no-unsandboxed-zygote`): some 10 MB PSS less for the whole run.
//   - The background work a browser does on its own timers (network look-ups, component updates, network
//     reliability reports) is left out; none of it shows in a page, and the views of an idle client then
//     wake the engine less often.
// Switches the user gives in QTWEBENGINE_CHROMIUM_FLAGS stay, after ours, so that they win.
#pragma once

#include <QByteArray>
#include <QList>

// `given`: QTWEBENGINE_CHROMIUM_FLAGS as given; `sandboxOff`: QTWEBENGINE_DISABLE_SANDBOX as set for the
// engine (after the client's own choice for root).
inline QByteArray EngineFlags(const QByteArray &given, const QByteArray &sandboxOff)
{
    QByteArray flags =
        "--process-per-site --renderer-process-limit=1"
        " --disable-background-networking --disable-component-update --disable-domain-reliability";
    const QByteArray user = given.trimmed();
    if (!sandboxOff.isEmpty() || user.split(' ').contains(QByteArray("--no-sandbox")))
        flags += " --no-zygote";
    else
        flags += " --no-unsandboxed-zygote";
    if (!user.isEmpty())
        flags += ' ' + user;
    return flags;
}

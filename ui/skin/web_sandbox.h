// The web engine's sandbox: Chromium refuses to start as root with its sandbox on (it ends the whole
// process), so for root, and only there, the client turns the sandbox off for its own pages before the
// engine starts. A normal user keeps it; what the user set for it stays as it is.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct WebSandboxChoice
{
    bool turnOff = false; // set QTWEBENGINE_DISABLE_SANDBOX=1 before the engine starts
    QString why;          // the log line for it (empty when nothing is changed)
};

// `euid`: the effective user; `disableEnv`, `chromiumFlags`: QTWEBENGINE_DISABLE_SANDBOX and
// QTWEBENGINE_CHROMIUM_FLAGS as given.
inline WebSandboxChoice ChooseWebSandbox(unsigned euid, const QByteArray &disableEnv,
                                         const QByteArray &chromiumFlags)
{
    const bool alreadyOff =
        !disableEnv.isEmpty() || chromiumFlags.split(' ').contains(QByteArray("--no-sandbox"));
    if (euid != 0 || alreadyOff)
        return {};
    return {true, QStringLiteral("web view: running as root, where the web engine's sandbox cannot run: "
                                 "the sandbox is off for the client's own pages")};
}

// Applies the choice for this process (once, before the first page makes the engine) and logs it.
void ApplyWebSandboxChoice();

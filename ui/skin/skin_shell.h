// Opening addresses in the user's browser and the skin's log, both replaceable by tests.
#pragma once

#include <QString>
#include <QUrl>

// Opens an http or https address with the desktop's browser. Any other scheme is refused and logged
// (server-supplied links must not reach file or program handlers). True when the address was handed on.
bool OpenUrlInBrowser(const QString &address);
bool IsWebAddressAllowed(const QUrl &url);

using OpenUrlHook = bool (*)(const QUrl &url);
void SetOpenUrlHook(OpenUrlHook hook);
using SkinLogHook = void (*)(const QString &line);
void SetSkinLogHook(SkinLogHook hook);
void SkinLog(const QString &line);

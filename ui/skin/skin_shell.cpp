/*
 * Checks the scheme of an address before it goes to the desktop's browser, and sends log lines to
 * a hook or, without one, to qWarning. Both hooks are process-wide pointers, and setting null
 * brings the default route back.
 */
#include "ui/skin/skin_shell.h"

#include <QDebug>
#include <QDesktopServices>

namespace {
OpenUrlHook g_openHook = nullptr;
SkinLogHook g_logHook = nullptr;
} // namespace

bool IsWebAddressAllowed(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // An address without a scheme, such as "example.com", is refused here too.
    return url.isValid() && (scheme == "http" || scheme == "https");
}

bool OpenUrlInBrowser(const QString &address)
{
    const QUrl url(address);
    if (!IsWebAddressAllowed(url)) {
        // The query may carry the session key: it stays out of the log.
        SkinLog(QString("refused to open \"%1\": only http and https addresses open in the browser")
                    .arg(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                             .toString()));
        return false;
    }
    // The hook sees only addresses that passed the check, and its result becomes the caller's.
    if (g_openHook != nullptr)
        return g_openHook(url);
    return QDesktopServices::openUrl(url);
}

void SetOpenUrlHook(OpenUrlHook hook)
{
    g_openHook = hook;
}
void SetSkinLogHook(SkinLogHook hook)
{
    g_logHook = hook;
}

void SkinLog(const QString &line)
{
    if (g_logHook != nullptr) {
        g_logHook(line);
    } else {
        qWarning().noquote() << line;
    }
}

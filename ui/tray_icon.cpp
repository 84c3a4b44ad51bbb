/*
 * Wraps a QSystemTrayIcon that exists just while the icon is added, and turns its clicks into
 * messages posted to a window. Add discards an earlier icon before it makes a new one; Modify and
 * Remove do nothing without one.
 */
#include "ui/tray_icon.h"

#include <QIcon>
#include <QSystemTrayIcon>

#include "platform/window/window.h"
#include "ui/ui_messages.h"

namespace {

// A function-local static is built at first use, so the hook does not depend on the order of
// static initialisation.
std::function<bool()> &AvailableHook()
{
    static std::function<bool()> hook;
    return hook;
}

QIcon IconOf(int iconId)
{
    return QIcon(QStringLiteral(":/ICON/%1").arg(iconId));
}

} // namespace

CTrayIcon::CTrayIcon() = default;

CTrayIcon::~CTrayIcon()
{
    Remove();
}

bool CTrayIcon::Available()
{
    if (AvailableHook())
        return AvailableHook()();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void CTrayIcon::SetTrayAvailableHook(std::function<bool()> hook)
{
    AvailableHook() = std::move(hook);
}

bool CTrayIcon::Add(HWND notify, UINT id, int iconId, const QString &tip)
{
    Remove();
    if (!Available())
        return false;
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setIcon(IconOf(iconId));
    m_tray->setToolTip(tip);
    // The window and id are captured by value because the click comes after Add has returned. The
    // connection ends with the tray object.
    QObject::connect(m_tray.get(), &QSystemTrayIcon::activated, m_tray.get(),
                     [notify, id](QSystemTrayIcon::ActivationReason why) {
                         // Other reasons, such as a double or middle click, post nothing.
                         if (why == QSystemTrayIcon::Trigger)
                             PostMessage(notify, WM_TRAY_NOTIFY, id, WM_LBUTTONDOWN);
                         else if (why == QSystemTrayIcon::Context)
                             PostMessage(notify, WM_TRAY_NOTIFY, id, WM_RBUTTONUP);
                     });
    m_tray->show();
    return true;
}

void CTrayIcon::Modify(int iconId, const QString &tip)
{
    if (!m_tray)
        return;
    m_tray->setIcon(IconOf(iconId));
    m_tray->setToolTip(tip);
}

void CTrayIcon::Remove()
{
    if (m_tray) {
        m_tray->hide();
        m_tray.reset();
    }
}

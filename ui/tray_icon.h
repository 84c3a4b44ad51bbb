// The tray icon adapter: the main window's icon in the desktop's status-notifier area or system tray
// (QSystemTrayIcon). A left click posts WM_TRAY_NOTIFY (the id given to Add, WM_LBUTTONDOWN) to the
// window, a right click (the context request) WM_TRAY_NOTIFY (the id, WM_RBUTTONUP). Icons are the
// ":/ICON/<id>" resources.
#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "platform/window/window_types.h"

class QSystemTrayIcon;

class CTrayIcon
{
  public:
    // The icons the main window shows (":/ICON/<id>"); logging in alternates the two.
    enum : int
    {
        kIconLoggedOut = 131,
        kIconLoggedIn = 132,
    };

    CTrayIcon();
    ~CTrayIcon();
    CTrayIcon(const CTrayIcon &) = delete;
    CTrayIcon &operator=(const CTrayIcon &) = delete;

    // Whether the desktop shows tray icons at all (tests may decide it, see SetTrayAvailableHook).
    static bool Available();
    // Tests: answers Available() in place of the desktop; empty gives the question back to the desktop.
    static void SetTrayAvailableHook(std::function<bool()> hook);

    // Adds the icon for `notify` (NIM_ADD); false when the desktop has no tray (nothing is shown).
    bool Add(HWND notify, UINT id, int iconId, const QString &tip);
    // Changes icon and tip (NIM_MODIFY); nothing when it was not added.
    void Modify(int iconId, const QString &tip);
    // Removes the icon (NIM_DELETE).
    void Remove();
    bool Shown() const { return m_tray != nullptr; }

  private:
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

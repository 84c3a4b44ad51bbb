// Every window message number the client uses beyond the window layer's own. The same number means
// different things on different windows: each window class switches on its own (see ui/README.md).
#pragma once

#include "platform/window/window_types.h"
#include "service/notify_sink.h"

// To the main window.
inline constexpr UINT WM_CALL_STATE = WM_USER + 1006;  // 2030: wParam PhoneState, lParam CallReason
inline constexpr UINT WM_TRAY_NOTIFY = WM_USER + 1002; // 2026: wParam 1000, lParam the mouse message
// 2034: the desktop session ends or a signal asked the program to stop: quit without asking.
inline constexpr UINT WM_END_SESSION_QUIT = WM_USER + 1010;
// To the login pane itself.
inline constexpr UINT WM_AUTO_LOGIN = WM_USER + 1007; // 2031
// To the settings dialog's pages.
inline constexpr UINT WM_SETTINGS_APPLY = WM_USER + 1004; // 2028
// Service layer: WM_DETECT_DONE 2024, WM_DOWNLOAD_PROGRESS 2025, WM_REQUEST_DONE 2033
// (service/notify_sink.h). Toolkit: WM_ZLIST_DRAW 2024 ... WM_ZLIST_RUP 2029 to a list's parent
// (ui/skin/zlist.h), WM_WEB_NAVIGATE 3024 to a web view's parent (ui/skin/zweb.h).

// The client's process-wide objects that callers outside the windows need. Windows do not reach each
// other through globals: they talk through the Links structures their owners fill in (ui/README.md).
#pragma once

#include <atomic>

#include "platform/window/window_types.h"

class CQVMiniApp;
class QWidget;

// The application object: the whole run of the program (ui/qv_mini_app.h).
extern CQVMiniApp theApp;

// The window that receives WM_CALL_STATE from the phone bridge (the main window); 0 until the first
// PhoneRegister (ui/phone_bridge.h).
extern std::atomic<HWND> g_hPhoneWnd;

// The main window while there is one, else null: the parent of a window opened without an owner of its
// own (the message box), for code the main window's header includes (defined in ui/dlg_main.cpp).
QWidget *MainWindow();

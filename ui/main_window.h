// The main window as the parent of a window opened without an owner of its own (the message box), for
// the code that must not include the main window's header (which includes theirs).
#pragma once

class QWidget;

// The main window while there is one, else null (defined with the main window, ui/dlg_main.cpp).
QWidget *MainWindow();

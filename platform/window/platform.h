// Start-up of the window layer.
#pragma once

// Before the QApplication is made: prefers the X11 platform plugin when an X display is there (saved
// window positions, centred popups and windows kept on top need it; Wayland does not allow them), unless
// QT_QPA_PLATFORM is set; shares OpenGL contexts, which the web view needs.
void PrepareWindowPlatform();
// After the QApplication is made: the application does not quit when its last window closes (the main
// window hides to the tray; its own loop decides when the program ends).
void InitWindowLayer();

// Start-up of the window layer.
#pragma once

// Before the QApplication is made: prefers the X11 platform plugin when an X display is there (saved
// window positions, centred popups and windows kept on top need it; Wayland does not allow them), unless
// QT_QPA_PLATFORM is set; keeps OpenGL out of the process (the X11 plugin's GL integration is off unless
// QT_XCB_GL_INTEGRATION is set), so that the web view renders in software.
void PrepareWindowPlatform();
// After the QApplication is made: the application does not quit when its last window closes (the main
// window hides to the tray; its own loop decides when the program ends).
void InitWindowLayer();

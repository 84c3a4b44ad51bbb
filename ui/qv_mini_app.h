// The application object: the whole life of the program. InitInstance makes sure one copy runs, brings
// up the log, the version data, the phone engine, the settings and the usage log, runs one window
// modally (the main window, or only the update dialog when an update is forced) and then saves what
// must be saved and shuts the phone engine down. There is no event loop besides that modal run.
#pragma once

#include <string>

#include "ui/app_globals.h" // theApp

class CDlgMain;

class CQVMiniApp
{
  public:
    // Makes the QApplication, runs InitInstance and returns the process's exit code.
    int Run(int argc, char **argv);
    // The program's steps in order; always false (no message loop follows).
    bool InitInstance();
    int ExitInstance() { return 0; }

    // The main window while InitInstance runs it, else null.
    CDlgMain *MainDialog() const { return m_pMainDlg; }

  private:
    CDlgMain *m_pMainDlg = nullptr;
    std::string m_localeTaken; // the UTF-8 locale the process took at start (ui/utf8_locale.h), or empty
};

// SIGTERM, SIGINT and SIGHUP, and the end of the desktop session, run the quit path (no question, the
// call hung up, everything saved); a watchdog ends the process when that has not finished in 3 s. An
// exit() of any thread or library while the program runs runs the same quit path and then ends the
// process with its code, tearing nothing down (the program's own exit(), in qv_mini_app.cpp).
void InstallQuitSignals();
// What a signal or the session's end runs on the user-interface thread.
void RequestSessionQuit();

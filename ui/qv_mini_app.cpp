#include "ui/qv_mini_app.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>

#include "data/action_log.h"
#include "data/folders.h"
#include "data/local_store.h"
#include "data/logger.h"
#include "data/session_info.h"
#include "data/settings.h"
#include "data/version_info.h"
#include "platform/window/dialog.h"
#include "platform/window/platform.h"
#include "service/half_files.h"
#include "service/service_request.h"
#include "service/service_threads.h"
#include "ui/caret_rest.h"
#include "ui/dlg_main.h"
#include "ui/forced_update.h"
#include "ui/phone_bridge.h"
#include "ui/qt_text.h"
#include "ui/skin/skin_shell.h"
#include "ui/single_instance.h"
#include "ui/utf8_locale.h"
#include "ui/window_sink.h"

CQVMiniApp theApp;

namespace {

int g_quitPipe[2] = {-1, -1};
std::atomic<bool> g_quitRequested{false};
// The watchdog of a requested quit and the end of the run it waits for.
std::mutex g_watchLock;
std::condition_variable g_watchCv;
bool g_runEnded = false;

void OnQuitSignal(int)
{
    const char byte = 1;
    if (g_quitPipe[1] >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(g_quitPipe[1], &byte, 1);
    }
}

// The quit path must end within 3 s of the request; past that the process ends (the files are saved
// first thing on that path).
void StartQuitWatchdog()
{
    std::thread([] {
        std::unique_lock<std::mutex> lk(g_watchLock);
        if (!g_watchCv.wait_for(lk, std::chrono::seconds(3), [] { return g_runEnded; }))
            std::_Exit(0);
    }).detach();
}

void SetRunEnded(bool ended)
{
    std::lock_guard<std::mutex> lk(g_watchLock);
    g_runEnded = ended;
    g_watchCv.notify_all();
}

// ---- exit() ----
// An exit() called while the program runs (a library that gives up, as the web engine does when it will
// not start, or any thread) would run every exit handler and tear the static objects down under the
// user-interface thread and the phone engine's threads. The program's own exit() below takes such a call
// first: on the user-interface thread it runs the quit path itself, from another thread it asks the
// user-interface thread to; either way the files are saved, the phone engine is stopped and the process
// ends with the exit code given, without tearing anything down. Every other exit gets a watchdog: a
// process whose exit has not ended in 3 s ends then.
pthread_t g_uiThread;
std::atomic<bool> g_running{false};        // between the start of the run and the end of its saving
std::atomic<bool> g_exitInProgress{false}; // an exit() came while running

void ExitWatchdog(int status)
{
    std::thread([status] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::_Exit(status);
    }).detach();
}

// The end of the run: what the quit path saves and stops after the main window has ended.
void LeaveRun()
{
    g_logger.Write("-------------------------------end-------------------------------");
    g_localStore.WaitForSaves(); // the contacts and history saves the log-out queued
    g_actionLog.Save();
    g_settings.SaveSystemConfig();
    PhoneDestroy();
    g_logger.Close();
}

[[noreturn]] void ExitWhileRunning(int status)
{
    ExitWatchdog(status);
    if (pthread_equal(pthread_self(), g_uiThread)) {
        g_logger.Write("exit(%d) while running: the quit path runs before the process ends", status);
        if (CDlgMain *main = theApp.MainDialog(); main != nullptr && main->IsWindow())
            main->QuitApp(false);
        LeaveRun();
        std::_Exit(status);
    }
    // The user-interface thread runs the quit path; the process ends once it has saved.
    OnQuitSignal(0);
    std::unique_lock<std::mutex> lk(g_watchLock);
    g_watchCv.wait(lk, [] { return g_runEnded; });
    std::_Exit(status);
}

void OnProcessExit(int status, void *)
{
    if (g_running.load() && !g_exitInProgress.exchange(true))
        ExitWhileRunning(status); // an exit() that came by another road than exit() below
    ExitWatchdog(status);
}

void ActivateFirstCopy()
{
    if (CDlgMain *main = theApp.MainDialog(); main != nullptr && main->IsWindow()) {
        main->RestoreWindow();
        return;
    }
    const QString title = QString::fromUtf8(kProductNameUtf8);
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() == title && Window::FromWidget(w) != nullptr &&
            Window::FromWidget(w)->IsWindow()) {
            w->showNormal();
            w->raise();
            w->activateWindow();
            return;
        }
    }
}

} // namespace

// Every exit() of the program and of the libraries it loads (the program exports this one).
extern "C" void exit(int status) noexcept
{
    if (g_running.load() && !g_exitInProgress.exchange(true))
        ExitWhileRunning(status);
    using ExitFunction = void (*)(int);
    static const auto next = reinterpret_cast<ExitFunction>(::dlsym(RTLD_NEXT, "exit"));
    next(status);
    std::_Exit(status);
}

void RequestSessionQuit()
{
    if (g_quitRequested.exchange(true))
        return;
    StartQuitWatchdog();
    // Questions and other modal windows end first, so that the main window's own loop runs the quit.
    CDlgMain *main = theApp.MainDialog();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<Dialog *>(w);
        if (dialog != nullptr && dialog != main && dialog->IsModalRunning())
            dialog->EndDialog(IDCANCEL);
    }
    if (main != nullptr && main->IsWindow())
        main->PostMessage(WM_END_SESSION_QUIT);
}

void InstallQuitSignals()
{
    if (g_quitPipe[0] >= 0)
        return;
    if (::pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(g_quitPipe[0], buffer, sizeof buffer) > 0) {
        }
        RequestSessionQuit();
    });
    struct sigaction sa = {};
    sa.sa_handler = &OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp,
                     [](QSessionManager &) { RequestSessionQuit(); });
}

int CQVMiniApp::Run(int argc, char **argv)
{
    m_localeTaken = EnsureUtf8Locale();
    PrepareWindowPlatform();
    QApplication app(argc, argv);
    InitWindowLayer();
    g_uiThread = pthread_self();
    InitInstance();
    // An exit() of another thread ends the process once the quit path has saved: nothing more runs here.
    if (g_exitInProgress.load()) {
        for (;;)
            ::pause();
    }
    // Workers that are still running end by themselves; after a bounded wait the process ends without
    // tearing the shared records down under them.
    if (!WaitServiceThreads(g_quitRequested.load() ? 500 : 2000))
        std::_Exit(ExitInstance());
    return ExitInstance();
}

bool CQVMiniApp::InitInstance()
{
    // One copy per user. A second copy brings the first to the front and touches nothing.
    const QString dataFolder = QString::fromStdString(FsName(GetDocumentsPath() + kDataFolder));
    CSingleInstance instance(CSingleInstance::LockFolder(dataFolder));
    if (!instance.Acquire())
        return false;
    SetRunEnded(false);
    g_quitRequested = false;
    instance.Listen(&ActivateFirstCopy);
    InstallQuitSignals();
    static const bool exitHandled = ::on_exit(&OnProcessExit, nullptr) == 0;
    (void)exitHandled;
    InstallWindowSink();
    CaretRest caretRest; // an idle window wakes nothing for its carets
    if (QScreen *screen = QGuiApplication::primaryScreen())
        SetScreenSize(screen->geometry().width(), screen->geometry().height());

    g_logger.Init(kLogFolder, kBrandId);
    if (!m_localeTaken.empty())
        g_logger.Write("locale: none with UTF-8 was set; the client runs with %s", m_localeTaken.c_str());
    RemoveStaleUpdateFiles(); // what a download or an update stopped half-way left
    // What the skinned controls and the web views have to say goes into the program's log.
    SetSkinLogHook([](const QString &line) { g_logger.Write("%s", ToGbk(line).c_str()); });
    g_session.ReadVersionInfo();
    PhoneInit();
    g_settings.LoadSystemConfig(GetDataPath(std::string(kDataFolder) + "system.cfg"));
    g_actionLog.Load(GetDataPath(std::string(kDataFolder) + "action.dat"));
    g_logger.Write("-------------------------------begin-------------------------------");
    g_running = true;

    if (g_settings.GetFlag(kFlagForceUpdate) != 0) {
        if (RunForcedUpdate())
            g_settings.SetFlag(0, kFlagForceUpdate);
    } else {
        CDlgMain dlg;
        m_pMainDlg = &dlg;
        dlg.DoModal();
        m_pMainDlg = nullptr; // its window is gone: nothing asks it any more
    }

    g_running = false;
    LeaveRun();
    instance.Release();
    SetRunEnded(true);
    return false;
}

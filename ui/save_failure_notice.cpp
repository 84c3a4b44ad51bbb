/*
 * Turns save failures from any thread into one message box, queued to the application object's
 * thread.
 */
#include "ui/save_failure_notice.h"

#include <atomic>

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include "data/save_failures.h"
#include "ui/dlg_msg_box.h"

namespace {

std::atomic<bool> g_told{false};

} // namespace

void InstallSaveFailureNotice()
{
    SetSaveFailureHandler([](const std::string &, int) {
        QCoreApplication *app = QCoreApplication::instance();
        // Testing app first keeps a failure without an application from using up the single
        // notice.
        if (!app || g_told.exchange(true))
            return;
        QMetaObject::invokeMethod(
            app, [] { ShowMsgBox(MB_OK, QString::fromUtf8(kSaveFailureText)); }, Qt::QueuedConnection);
    });
}

void RemoveSaveFailureNotice()
{
    SetSaveFailureHandler(nullptr);
}

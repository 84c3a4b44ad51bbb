#include "platform/window/platform.h"

#include <QApplication>

void PrepareWindowPlatform()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void InitWindowLayer()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

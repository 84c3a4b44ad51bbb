#include "platform/window/platform.h"

#include <QApplication>

namespace {

// Set here rather than by the user, and so taken back once the application object has read it.
bool g_glIntegrationOffByUs = false;
QtMessageHandler g_previousHandler = nullptr;

// With no OpenGL on purpose, Qt and the web engine each say once that they found none: not worth a line.
// Nor is the web engine's report of its start-up switches, which it gives at every first page.
void DropNoGlNotes(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg &&
        (text.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")) ||
         text.startsWith(QLatin1String("Qt WebEngine seems to be initialized from a plugin")) ||
         text.trimmed() == QLatin1String("No suitable graphics backend found")))
        return;
    if (type == QtInfoMsg && context.category != nullptr &&
        qstrcmp(context.category, "qt.webenginecontext") == 0)
        return;
    if (g_previousHandler != nullptr)
        g_previousHandler(type, context, text);
    else
        qt_message_output(type, context, text);
}

} // namespace

void PrepareWindowPlatform()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // No OpenGL in the process: a GL context would load the whole GL driver (Mesa's llvmpipe on a desktop
    // without a GPU: tens of MB, and threads that keep waking). Without the X11 plugin's GL integration
    // none can be made: the web engine then renders and composites in software, and Qt Quick (the web
    // view's widget) falls back to its software scene graph, which paints into the window's own raster
    // surface. The web engine still wants the shared context object to exist (it reads its format): the
    // application object makes it, and fails to create it, which is also what settles the plugin's GL
    // integration as none for the rest of the run.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        g_glIntegrationOffByUs = true;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (g_previousHandler == nullptr)
        g_previousHandler = qInstallMessageHandler(&DropNoGlNotes);
}

void InitWindowLayer()
{
    QApplication::setQuitOnLastWindowClosed(false);
    // Read by now: programs started from here (the user's browser) get the user's environment.
    if (g_glIntegrationOffByUs) {
        qunsetenv("QT_XCB_GL_INTEGRATION");
        g_glIntegrationOffByUs = false;
    }
}

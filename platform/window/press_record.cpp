#include "platform/window/press_record.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

namespace {

std::uint64_t g_latest = 0;
bool g_held = false;
bool g_watching = false;

// Every mouse event of the window system is delivered once to its QWindow, before the widgets see it
// (a widget's copy may travel on to its parents): counted there.
class PressWatcher : public QObject
{
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *receiver, QEvent *e) override
    {
        const QEvent::Type type = e->type();
        // (A second press of a double click comes as a press and then a double-click event: one press.)
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
            receiver->isWindowType()) {
            const auto *mouse = static_cast<QMouseEvent *>(e);
            if (mouse->button() == Qt::LeftButton) {
                if (type == QEvent::MouseButtonRelease) {
                    g_held = false;
                } else {
                    ++g_latest;
                    g_held = true;
                }
            }
        }
        return false;
    }
};

} // namespace

void WatchPresses()
{
    if (g_watching || QCoreApplication::instance() == nullptr)
        return;
    g_watching = true;
    QCoreApplication::instance()->installEventFilter(new PressWatcher(QCoreApplication::instance()));
}

std::uint64_t LatestPress()
{
    return g_latest;
}

bool PressHeld(std::uint64_t serial)
{
    return g_held && (serial == 0 || serial == g_latest);
}

ServerButton LeftButtonAtServer(const QWidget *topLevel)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    const QWindow *handle = topLevel->windowHandle();
    if (x11 == nullptr || x11->connection() == nullptr || handle == nullptr)
        return ServerButton::Unknown;
    xcb_connection_t *c = x11->connection();
    xcb_generic_error_t *error = nullptr;
    xcb_query_pointer_reply_t *reply =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, static_cast<xcb_window_t>(handle->winId())), &error);
    std::free(error);
    if (reply == nullptr)
        return ServerButton::Unknown;
    const bool down = (reply->mask & XCB_BUTTON_MASK_1) != 0;
    std::free(reply);
    return down ? ServerButton::Down : ServerButton::Up;
}

// Window handles, posted and sent messages and numbered timers.
//
// A `Window` is a mix-in of a QWidget subclass. Once it has a handle (CreateHandle), it is in the registry
// of live windows and receives messages through WindowProc on the user-interface thread:
//   - PostMessage(handle, ...) may be called from any thread; the message is queued, the handle is looked
//     up again on delivery, and the message is dropped when the window is gone by then;
//   - SendMessage(handle, ...) on the user-interface thread calls WindowProc at once; from any other thread
//     it queues the message like a post and blocks until the window has handled it (or is gone: result 0).
// The registry's lock is a leaf: nothing else is locked, and no window code runs, while it is held.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>

#include <QPoint>

#include "platform/window/window_types.h"

class QWidget;
class WindowTimers;

// Values that travel with a message, copied into the queue (text, records...). Empty for most messages.
using MessageData = std::any;

class Window
{
  public:
    explicit Window(QWidget *self);
    virtual ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // The handle, 0 before CreateHandle and after DestroyWindow.
    HWND GetSafeHwnd() const { return m_hWnd; }
    QWidget *Widget() const { return m_self; }
    // True while the window has a handle in the registry.
    bool IsWindow() const;

    // Gives the window a new handle (when it has none). Called by Dialog::Create and Dialog::DoModal.
    HWND CreateHandle();
    // Unregisters the handle of this window and of every window inside it, stops their timers and hides the
    // widget. The object lives on: messages that arrive later are dropped.
    void DestroyWindow();

    // Numbered timers: WM_TIMER with wParam = id every elapse milliseconds (0 fires as soon as the loop
    // runs). Setting an id that runs restarts it. Timers run only while the window has a handle.
    bool SetTimer(UINT id, UINT elapseMs);
    bool KillTimer(UINT id);

    // Messages to this window itself.
    bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0, MessageData data = {});
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0, const MessageData &data = {});

    // Every delivered message comes here. The default splits the layer's own messages into the handlers
    // below and gives the rest to OnMessage.
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data);

    // Click convention: wParam is a control id (>= 1000) when a skinned control reports a click, or the
    // mouse-key flags of a real press on this window (point in client coordinates).
    virtual void OnLButtonDown(UINT nFlags, QPoint point);
    virtual void OnTimer(UINT id) { (void)id; }
    virtual void OnClose() {}
    virtual LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data);

    // Starts the system's move loop of the top-level window that holds this one (the drag of a press on a
    // free point), while the press being handled still holds the left button: the press of the click whose
    // WM_LBUTTONDOWN is being handled, or else the latest one. Returns false when the button is up by now
    // or the platform has no window manager to do it.
    bool DragWindow();

    // The window itself or the nearest enclosing window of a widget; null when there is none.
    static Window *FromWidget(const QWidget *widget);
    // The live window of a handle (user-interface thread only); null when the handle is gone.
    static Window *FromHandle(HWND hWnd);

  private:
    friend class WindowTimers;
    void StopTimers();

    QWidget *m_self;
    HWND m_hWnd = 0;
    std::uint64_t m_clickPress = 0; // while a posted click is handled: the number of its press

    std::unique_ptr<WindowTimers> m_timers;
};

// Free forms by handle: what worker threads call.
bool PostMessage(HWND hWnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0, MessageData data = {});
LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0, const MessageData &data = {});
bool IsWindow(HWND hWnd);

// Tests and headless runs replace the system move and resize (no window manager offscreen). The hook gets
// the top-level widget and returns what the platform call would return.
using SystemMoveHook = bool (*)(QWidget *topLevel, bool resize);
void SetSystemMoveHook(SystemMoveHook hook);
// Starts the system resize from the bottom-right corner of the top-level window of `widget`.
bool StartSystemResize(QWidget *widget);

#include "platform/window/window.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimerEvent>
#include <QWidget>
#include <QWindow>

#include "platform/window/press_record.h"

namespace {

// A cross-thread SendMessage waits on this until the user-interface thread has delivered the message.
class PendingSend
{
  public:
    void Complete(LRESULT result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
        m_done = true;
        m_cv.notify_all();
    }
    LRESULT Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_done; });
        return m_result;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    LRESULT m_result = 0;
};

struct QueuedMessage
{
    HWND hWnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    MessageData data;
    std::shared_ptr<PendingSend> send; // set for a SendMessage from another thread
};

// The registry of live windows and the queue of messages on their way. Its mutex is a leaf lock.
struct Registry
{
    std::mutex mutex;
    std::unordered_map<HWND, Window *> live;
    HWND next = 0x10000;
    std::deque<QueuedMessage> queue;
    QObject *dispatcher = nullptr;
    int wakeFd = -1; // an eventfd the user-interface loop watches; readable while messages wait
    std::thread::id uiThread;
};

// Lives as long as the process: worker threads may still post while the program ends.
Registry &Reg()
{
    static Registry *registry = new Registry;
    return *registry;
}

SystemMoveHook g_moveHook = nullptr;

void Wake(int fd)
{
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Each wake-up delivers the oldest message and wakes the loop again while more wait, so messages keep
// flowing inside a modal loop that a handler runs.
void DeliverOne()
{
    Registry &reg = Reg();
    std::uint64_t count;
    while (::read(reg.wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    QueuedMessage m;
    Window *target = nullptr;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        if (reg.queue.empty())
            return;
        m = std::move(reg.queue.front());
        reg.queue.pop_front();
        if (!reg.queue.empty())
            Wake(reg.wakeFd);
        auto it = reg.live.find(m.hWnd);
        if (it != reg.live.end())
            target = it->second;
    }
    LRESULT result = 0;
    if (target != nullptr)
        result = target->WindowProc(m.msg, m.wParam, m.lParam, m.data);
    if (m.send)
        m.send->Complete(result);
}

// Workers never call into Qt: they queue under the registry lock and write to the eventfd.
bool Enqueue(QueuedMessage m)
{
    Registry &reg = Reg();
    int fd;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        if (reg.live.find(m.hWnd) == reg.live.end())
            return false;
        reg.queue.push_back(std::move(m));
        fd = reg.wakeFd;
    }
    Wake(fd);
    return true;
}

QObject *MakeDispatcher(int fd)
{
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { DeliverOne(); });
    return notifier;
}

bool OnUiThread()
{
    Registry &reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    return reg.dispatcher != nullptr && reg.uiThread == std::this_thread::get_id();
}

} // namespace

// Maps the window's numbered timers onto Qt timers of one helper object.
class WindowTimers : public QObject
{
  public:
    explicit WindowTimers(Window &window) : m_window(window) {}

    void Set(UINT id, UINT elapseMs)
    {
        Kill(id);
        const int qtId = startTimer(static_cast<int>(elapseMs), Qt::PreciseTimer);
        if (qtId != 0)
            m_ids[qtId] = id;
    }
    bool Kill(UINT id)
    {
        for (auto it = m_ids.begin(); it != m_ids.end(); ++it) {
            if (it->second == id) {
                killTimer(it->first);
                m_ids.erase(it);
                return true;
            }
        }
        return false;
    }
    void KillAll()
    {
        for (const auto &[qtId, id] : m_ids)
            killTimer(qtId);
        m_ids.clear();
    }

  protected:
    void timerEvent(QTimerEvent *e) override
    {
        auto it = m_ids.find(e->timerId());
        if (it != m_ids.end())
            m_window.WindowProc(WM_TIMER, it->second, 0, {});
    }

  private:
    Window &m_window;
    std::map<int, UINT> m_ids;
};

Window::Window(QWidget *self) : m_self(self), m_timers(std::make_unique<WindowTimers>(*this)) {}

Window::~Window()
{
    m_timers->KillAll();
    if (m_hWnd != 0) {
        Registry &reg = Reg();
        std::lock_guard<std::mutex> lock(reg.mutex);
        reg.live.erase(m_hWnd);
    }
}

bool Window::IsWindow() const
{
    return m_hWnd != 0;
}

HWND Window::CreateHandle()
{
    if (m_hWnd != 0)
        return m_hWnd;
    Registry &reg = Reg();
    bool needDispatcher;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        needDispatcher = reg.dispatcher == nullptr;
    }
    // Made on the user-interface thread, outside the registry lock; never destroyed.
    int fd = -1;
    QObject *fresh = nullptr;
    if (needDispatcher) {
        fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        fresh = MakeDispatcher(fd);
        WatchPresses();
    }
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (fresh != nullptr) {
        reg.dispatcher = fresh;
        reg.wakeFd = fd;
        reg.uiThread = std::this_thread::get_id();
    }
    m_hWnd = reg.next++;
    reg.live[m_hWnd] = this;
    return m_hWnd;
}

void Window::StopTimers()
{
    m_timers->KillAll();
}

void Window::DestroyWindow()
{
    std::vector<Window *> gone{this};
    for (QWidget *child : m_self->findChildren<QWidget *>()) {
        if (auto *w = dynamic_cast<Window *>(child))
            gone.push_back(w);
    }
    Registry &reg = Reg();
    for (Window *w : gone) {
        w->StopTimers();
        if (w->m_hWnd == 0)
            continue;
        std::lock_guard<std::mutex> lock(reg.mutex);
        reg.live.erase(w->m_hWnd);
        w->m_hWnd = 0;
    }
    m_self->hide();
}

bool Window::SetTimer(UINT id, UINT elapseMs)
{
    if (m_hWnd == 0)
        return false;
    m_timers->Set(id, elapseMs);
    return true;
}

bool Window::KillTimer(UINT id)
{
    return m_timers->Kill(id);
}

bool Window::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam, MessageData data)
{
    return ::PostMessage(m_hWnd, msg, wParam, lParam, std::move(data));
}

LRESULT Window::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data)
{
    return ::SendMessage(m_hWnd, msg, wParam, lParam, data);
}

LRESULT Window::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data)
{
    switch (msg) {
    case WM_TIMER:
        OnTimer(static_cast<UINT>(wParam));
        return 0;
    case WM_LBUTTONDOWN: {
        // A click of a control carries the number of its press (PostClickToParent); a drag that its handler
        // starts answers that press, not a later one.
        const auto *press = std::any_cast<ClickPress>(&data);
        const std::uint64_t outer = m_clickPress;
        m_clickPress = press != nullptr ? press->serial : 0;
        OnLButtonDown(static_cast<UINT>(wParam), QPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        m_clickPress = outer;
        return 0;
    }
    case WM_CLOSE:
        OnClose();
        return 0;
    default:
        return OnMessage(msg, wParam, lParam, data);
    }
}

void Window::OnLButtonDown(UINT nFlags, QPoint point)
{
    (void)nFlags;
    (void)point;
    DragWindow();
}

LRESULT Window::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data)
{
    (void)msg;
    (void)wParam;
    (void)lParam;
    (void)data;
    return 0;
}

bool Window::DragWindow()
{
    QWidget *top = m_self->window();
    if (g_moveHook != nullptr)
        return g_moveHook(top, false);
    // A move started after the release would follow the pointer with the button up until the next click.
    // The release may have come while the press waited in a posted message, or it may wait behind the
    // press in Qt's own queues, read from the display but not yet handed on; the X server knows. One that
    // comes later still is Qt's to see, and it cancels the move then.
    if (!PressHeld(m_clickPress) || LeftButtonAtServer(top) == ServerButton::Up)
        return false;
    QWindow *handle = top->windowHandle();
    return handle != nullptr && handle->startSystemMove();
}

Window *Window::FromWidget(const QWidget *widget)
{
    for (auto *w = const_cast<QWidget *>(widget); w != nullptr; w = w->parentWidget()) {
        if (auto *window = dynamic_cast<Window *>(w))
            return window;
    }
    return nullptr;
}

Window *Window::FromHandle(HWND hWnd)
{
    Registry &reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.live.find(hWnd);
    return it == reg.live.end() ? nullptr : it->second;
}

bool PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, MessageData data)
{
    if (hWnd == 0)
        return false;
    return Enqueue(QueuedMessage{hWnd, msg, wParam, lParam, std::move(data), nullptr});
}

LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data)
{
    if (hWnd == 0)
        return 0;
    if (OnUiThread()) {
        Window *w = Window::FromHandle(hWnd);
        return w != nullptr ? w->WindowProc(msg, wParam, lParam, data) : 0;
    }
    auto pending = std::make_shared<PendingSend>();
    if (!Enqueue(QueuedMessage{hWnd, msg, wParam, lParam, data, pending}))
        return 0;
    return pending->Wait();
}

bool IsWindow(HWND hWnd)
{
    if (hWnd == 0)
        return false;
    Registry &reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    return reg.live.find(hWnd) != reg.live.end();
}

void SetSystemMoveHook(SystemMoveHook hook)
{
    g_moveHook = hook;
}

bool StartSystemResize(QWidget *widget)
{
    QWidget *top = widget->window();
    if (g_moveHook != nullptr)
        return g_moveHook(top, true);
    QWindow *handle = top->windowHandle();
    return handle != nullptr && handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
}

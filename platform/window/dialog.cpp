/*
 * Runs dialogs on top of the Window mix-in and turns Qt's key, mouse and close events into its
 * handlers. Create and DoModal share one order: handle, OnCreate, OnInitDialog, then show. In a
 * modal run EndDialog only records the result and stops the nested loop, and DoModal does the
 * teardown. Control ids are kept as a property on the widgets themselves.
 */
#include "platform/window/dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVariant>

#include "platform/window/press_record.h"

namespace {
constexpr char kCtrlIdProperty[] = "plCtrlId";
}

Dialog::Dialog(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags), Window(this) {}

Dialog::~Dialog()
{
    if (m_loop != nullptr)
        m_loop->quit();
}

bool Dialog::Create(QWidget *parent)
{
    // The flags are passed along because the one-argument setParent resets them, which could turn
    // a top-level dialog into an embedded child.
    if (parent != nullptr && parent != parentWidget())
        setParent(parent, windowFlags());
    if (IsWindow())
        return true;
    CreateHandle();
    OnCreate();
    OnInitDialog();
    if (IsWindow())
        show();
    return IsWindow();
}

INT_PTR Dialog::DoModal()
{
    QApplication::setQuitOnLastWindowClosed(false);
    m_modal = true;
    m_ended = false;
    m_result = IDCANCEL;
    CreateHandle();
    OnCreate();
    OnInitDialog();
    // OnInitDialog may already have called EndDialog; the window is then never shown and the loop
    // is skipped.
    if (!m_ended) {
        setWindowModality(parentWidget() != nullptr ? Qt::WindowModal : Qt::NonModal);
        show();
        QEventLoop loop;
        m_loop = &loop;
        while (!m_ended)
            loop.exec();
        m_loop = nullptr;
    }
    m_modal = false;
    DestroyWindow();
    setWindowModality(Qt::NonModal);
    return m_result;
}

void Dialog::EndDialog(int result)
{
    m_result = result;
    // The teardown waits until the handler has returned to DoModal, so code after EndDialog still
    // runs with the handle in place.
    if (m_modal) {
        m_ended = true;
        if (m_loop != nullptr)
            m_loop->quit();
        return;
    }
    hide();
}

void Dialog::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Keypad Enter arrives with KeypadModifier set, so that bit is masked out; Ctrl+Enter
        // still goes to QWidget.
        if (e->modifiers() & ~Qt::KeypadModifier)
            break;
        e->accept();
        OnOK();
        return;
    case Qt::Key_Escape:
        if (e->modifiers() != Qt::NoModifier)
            break;
        e->accept();
        OnCancel();
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(e);
}

void Dialog::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    WPARAM flags = MK_LBUTTON;
    if (e->modifiers() & Qt::ShiftModifier)
        flags |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier)
        flags |= MK_CONTROL;
    const QPoint p = e->position().toPoint();
    e->accept();
    WindowProc(WM_LBUTTONDOWN, flags, MAKELPARAM(p.x(), p.y()), {});
}

void Dialog::closeEvent(QCloseEvent *e)
{
    // The window decides in OnClose whether it goes.
    e->ignore();
    WindowProc(WM_CLOSE, 0, 0, {});
}

void SetDlgCtrlID(QWidget *control, UINT id)
{
    control->setProperty(kCtrlIdProperty, id);
}

UINT GetDlgCtrlID(const QWidget *control)
{
    return control->property(kCtrlIdProperty).toUInt();
}

// Duplicate ids give the first match; id 0 matches a descendant that was given none.
QWidget *GetDlgItem(const QWidget *parent, UINT id)
{
    for (QWidget *w : parent->findChildren<QWidget *>()) {
        if (GetDlgCtrlID(w) == id)
            return w;
    }
    return nullptr;
}

bool PostClickToParent(QWidget *control)
{
    Window *parent = Window::FromWidget(control->parentWidget());
    if (parent == nullptr)
        return false;
    // The press number is taken now, since further presses may arrive before the queued message is
    // delivered.
    return PostMessage(parent->GetSafeHwnd(), WM_LBUTTONDOWN, GetDlgCtrlID(control), 0,
                       ClickPress{LatestPress()});
}

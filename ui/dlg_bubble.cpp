#include "ui/dlg_bubble.h"

#include <QGuiApplication>
#include <QScreen>

#include "data/session_info.h"
#include "service/web_url.h"

CDlgBubble::CDlgBubble(QWidget *parent) : CDlgWebPage(parent, 1000, 1000, kIdClose, kIdWeb)
{
    m_bDrags = false;
    // A server message comes on its own: it must not take the keyboard from what the user is typing
    // (a number, a password) nor from a call's keys.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus); // its links and close button work by the mouse
}

QRect CDlgBubble::Placement(const QRect &workArea, int w, int h)
{
    const int right = workArea.x() + workArea.width();
    const int bottom = workArea.y() + workArea.height();
    return QRect(right - (w + 2), bottom - (h + 29), w + 2, h + 29);
}

bool CDlgBubble::OnInitDialog()
{
    SystemMessage message;
    {
        auto lock = g_session.Lock();
        message = g_session.messages[0];
    }
    SetUpFrame(QString::fromUtf8("帕洛网络电话"));
    const QString address = QString::fromStdString(AddAccountTail(message.url));

    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect work = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect at = Placement(work, message.width, message.height);
    m_nClientWidth = at.width() - 2;
    m_nClientHeight = at.height() - 29;
    move(at.topLeft());
    resize(at.size()); // raised to the frame's minimum when smaller
    // The close button follows the final width (placed at the first size it would lie outside).
    m_btnClose.move(width() - m_btnClose.width() - 3, 1);

    OpenPage(address, 0);
    return true;
}

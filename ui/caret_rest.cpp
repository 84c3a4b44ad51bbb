/*
 * Switches the application-wide cursor flash time off after a quiet spell. The event filter passes
 * input to Wake, which restores the flash time if the caret was resting and restarts the
 * single-shot timer; when that runs out, Rest sets the flash time to 0. The value restored is the
 * one read at construction.
 */
#include "ui/caret_rest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

CaretRest::CaretRest(std::chrono::milliseconds rest)
    : m_flashTime(QGuiApplication::styleHints()->cursorFlashTime())
{
    // With no blinking to stop, neither timer nor filter is set up; the destructor tests the same
    // value.
    if (m_flashTime <= 0)
        return;
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(rest);
    connect(&m_quiet, &QTimer::timeout, this, [this] { Rest(); });
    QCoreApplication::instance()->installEventFilter(this);
    m_quiet.start();
}

CaretRest::~CaretRest()
{
    if (m_flashTime <= 0)
        return;
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    if (m_resting)
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

bool CaretRest::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        Wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretRest::Wake()
{
    if (m_resting) {
        m_resting = false;
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
    }
    m_quiet.start(); // the count of quiet time starts again
}

void CaretRest::Rest()
{
    m_resting = true;
    QGuiApplication::styleHints()->setCursorFlashTime(0); // the carets stop, shown
}

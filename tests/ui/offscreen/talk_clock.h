// The talk time the call pane's status shows. Its clock is worked out from the answer's tick at each of
// its one-second timers, so a late timer passes a second over: a test waits until the clock has come to
// a time, not for that time to be shown.
#pragma once

#include <QString>
#include <QTime>

// The seconds of the "hh:mm:ss" the status ends with; -1 when it ends with none.
inline int TalkSeconds(const QString &status)
{
    const QTime shown = QTime::fromString(status.section('\n', -1), QStringLiteral("hh:mm:ss"));
    return shown.isValid() ? shown.msecsSinceStartOfDay() / 1000 : -1;
}

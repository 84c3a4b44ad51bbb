// Waiting for a condition while the user-interface loop runs, with a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>

inline bool WaitFor(const std::function<bool()> &done,
                    std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the loop for about this long (for "nothing more arrives" checks).
inline void Pump(std::chrono::milliseconds span)
{
    WaitFor([] { return false; }, span);
}

// Polling a test's condition until it holds, within a bound.
#pragma once

#include <chrono>
#include <thread>

namespace pltest {

// Polls `done` every `step` until it holds; false at the deadline.
template <class F>
bool WaitUntil(F done, std::chrono::steady_clock::duration limit = std::chrono::seconds(15),
               std::chrono::steady_clock::duration step = std::chrono::milliseconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace pltest

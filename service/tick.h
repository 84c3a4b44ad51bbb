// Millisecond clocks of the service layer.
#pragma once

#include <cstdint>
#include <ctime>

// Monotonic milliseconds since an arbitrary start.
inline std::int64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A 32-bit millisecond tick count that wraps; differences are taken modulo 2^32.
inline std::uint32_t TickCount()
{
    return static_cast<std::uint32_t>(MonotonicMs());
}

/*
 * Changes the speed of mono 16-bit speech by writing it to a libsonic stream and reading back what
 * is ready. Write and Read keep a running count of the input still inside, for PendingInput.
 * Without a stream, writes are dropped and reads give nothing.
 */
#include "time_scaler.h"

#include <sonic.h>

#include <climits>

namespace voe {

TimeScaler::TimeScaler(int rateHz) : rateHz_(rateHz), stream_(sonicCreateStream(rateHz, 1)) {}

void TimeScaler::Restart()
{
    if (stream_ != nullptr)
        sonicDestroyStream(stream_);
    stream_ = sonicCreateStream(rateHz_, 1);
    speed_ = 1.0f;
    pending_ = 0;
}

TimeScaler::~TimeScaler()
{
    if (stream_ != nullptr)
        sonicDestroyStream(stream_);
}

void TimeScaler::SetSpeed(float speed)
{
    speed_ = speed;
    if (stream_ != nullptr)
        sonicSetSpeed(stream_, speed);
}

void TimeScaler::Write(const int16_t *samples, size_t count)
{
    if (stream_ == nullptr || count == 0 || count > INT_MAX)
        return;
    sonicWriteShortToStream(stream_, const_cast<short *>(samples), static_cast<int>(count));
    pending_ += static_cast<double>(count);
}

void TimeScaler::Drain()
{
    SetSpeed(1.0f);
    if (stream_ != nullptr) {
        short none = 0;
        sonicWriteShortToStream(stream_, &none, 0); // at speed 1 the input passes to the output
    }
}

// Output is converted back to input at the current speed: 80 samples read at speed 1.25 take 100
// off the count. At speed 1 it is set to zero, which also clears any rounding left from scaling.
size_t TimeScaler::Read(int16_t *out, size_t capacity)
{
    if (stream_ == nullptr || capacity == 0)
        return 0;
    const int got =
        sonicReadShortFromStream(stream_, out, static_cast<int>(capacity < INT_MAX ? capacity : INT_MAX));
    if (got <= 0)
        return 0;
    // At speed 1 the whole input has passed through by now.
    if (speed_ == 1.0f)
        pending_ = 0;
    else
        pending_ -= got * static_cast<double>(speed_);
    return static_cast<size_t>(got);
}

void TimeScaler::ReadAll(std::vector<int16_t> &out)
{
    int16_t chunk[512];
    for (size_t n; (n = Read(chunk, sizeof chunk / sizeof chunk[0])) > 0;)
        out.insert(out.end(), chunk, chunk + n);
}

} // namespace voe

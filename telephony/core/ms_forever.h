// An object of static storage that lives for the whole process: built with the other statics, never
// destroyed. For what threads of the engine use while exit() destroys the static objects (a thread still
// waiting on a destroyed condition variable blocks exit for good, a joinable std::thread that is
// destroyed ends the process with std::terminate).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <new>

template <class T> class MsForever
{
  public:
    MsForever() { new (storage_) T(); }
    MsForever(const MsForever &) = delete;
    MsForever &operator=(const MsForever &) = delete;

    T &operator*() { return *std::launder(reinterpret_cast<T *>(storage_)); }
    T *operator->() { return &**this; }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

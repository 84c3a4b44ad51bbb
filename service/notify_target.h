// The handle of a window that service workers report to. 0 is no window.
#pragma once

#include <cstdint>

using NotifyTarget = std::uintptr_t;

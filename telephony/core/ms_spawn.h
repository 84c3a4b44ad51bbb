// Running an outside command (used by the ENUM look-up). This platform runs nothing: every call fails.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "ms_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Gives 0 (failure) and leaves *output null and *status -1; a command is never started.
MS_HIDDEN int ms_spawn_command(const char *command, char **output, int *status);

#ifdef __cplusplus
}
#endif

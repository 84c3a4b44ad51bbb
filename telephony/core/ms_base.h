// Start and end of the utility layer, plugin loading and the process-wide media settings.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "ms_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Logs "ms_init() done"; nothing else needs setting up.
MS_EXPORT void ms_init(void);
// Unloads every plugin loaded by ms_load_plugins.
MS_EXPORT void ms_exit(void);
// Loads every "*.so" of the folder that has an init routine "<name>_init", where <name> is the file name up
// to its first '-', or without its ".so"; gives the number loaded. The client itself never calls this.
MS_EXPORT int ms_load_plugins(const char *folder);

// 1 until set.
MS_EXPORT int ms_get_cpu_count(void);
MS_EXPORT void ms_set_cpu_count(int count);
// 1440 until set; a size of 0 or less stores 1440. Gives the stored value.
MS_EXPORT int ms_get_payload_max_size(void);
MS_EXPORT int ms_set_payload_max_size(int size);

#ifdef __cplusplus
}
#endif

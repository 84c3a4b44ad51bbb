/*
 * Refuses each command: it resets the results the caller asked for, logs a warning and reports
 * failure.
 */
#include "ms_spawn.h"

#include "ua_log.h"

extern "C" int ms_spawn_command(const char *command, char **output, int *status)
{
    if (output != nullptr)
        *output = nullptr;
    if (status != nullptr)
        *status = -1;
    ua_warning("Cannot run [%s]: running commands is not supported", command != nullptr ? command : "");
    return 0;
}

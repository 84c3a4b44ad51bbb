// Owned texts of the SIP core.
#include <stdlib.h>
#include <string.h>

#include "ua_core_internal.h"

char *ua_strdup(const char *text)
{
    return text ? strdup(text) : NULL;
}

void ua_set_text(char **field, const char *text)
{
    free(*field);
    *field = (text && text[0] != '\0') ? strdup(text) : NULL;
}
